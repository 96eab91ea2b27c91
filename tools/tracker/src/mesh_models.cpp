/*
 * Finds faces in a frame and fits a landmark mesh to them, with two ONNX networks run by OpenCV.
 * Detect letterboxes the frame into the detector's input, merges the raw boxes and returns them in
 * frame pixels; RegionFromDetection turns one into a rotated square, and Fit crops that square,
 * runs the landmark network and maps its points back to the frame. RegionFromLandmarks derives the
 * same kind of square from a mesh already fitted, so a face can be followed without detecting
 * again. Detect and Fit share the crop, input and result buffers, so one MeshModels must not run
 * two calls at once.
 */
#include "kx_tracker/mesh_models.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#ifndef KX_MESH_MODELS_FROM_BIN
#define KX_MESH_MODELS_FROM_BIN "../share/kxmap/models"
#endif

namespace kx::tracker {
namespace {

using faces::Point2;

// The landmark model's outputs, by their names in the converted model: the
// 468 landmarks and the face-presence score before its sigmoid.
constexpr const char* LandmarkOutput = "conv2d_21:213";
constexpr const char* PresenceOutput = "conv2d_31:210";
// The detector's: box and key point values, and scores before the sigmoid.
constexpr const char* BoxesOutput = "regressors:175";
constexpr const char* ScoresOutput = "classificators:174";
// Raw scores are clipped to this magnitude before the sigmoid, as the page
// does, so that no score overflows.
constexpr float ScoreClip = 100.0f;

double Sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// A missing file gets its own message, ahead of the parser's. The empty-network error is thrown
// inside the try on purpose: the handler below adds the path to it.
cv::dnn::Net Load(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) {
    throw std::runtime_error(path.string() +
                             ": no face mesh model there (the build makes it: "
                             "KX_FACE_MESH_MODELS; or give --mesh-models)");
  }
  try {
    cv::dnn::Net net = cv::dnn::readNetFromONNX(path.string());
    if (net.empty()) throw std::runtime_error("empty network");
    return net;
  } catch (const std::exception& e) {
    throw std::runtime_error(path.string() +
                             ": not a model OpenCV reads: " + e.what());
  }
}

// The region's crop as a map from crop pixels to frame pixels (for
// warpAffine's inverse map): pixel (u, v) of the crop shows the frame at
// FromCrop(u + 0.5, v + 0.5).
cv::Matx23d CropToFrame(const MeshRegion& region) {
  // Frame pixels per crop pixel: a region twice as wide as the crop gives 2.
  const double unit = region.side / MeshCropSide;
  const double c = std::cos(region.rotation) * unit;
  const double s = std::sin(region.rotation) * unit;
  const Point2 origin = FromCrop(region, 0.5, 0.5);
  return {c, -s, origin.x, s, c, origin.y};
}

}  // namespace

// The models are looked up relative to the executable, not the working directory: a program in
// /usr/bin with the default setting gives /usr/share/kxmap/models. If the link cannot be read, the
// setting is returned as it stands.
std::string DefaultMeshModelDir() {
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return KX_MESH_MODELS_FROM_BIN;
  return (self.parent_path() / KX_MESH_MODELS_FROM_BIN)
      .lexically_normal()
      .string();
}

// The order is a contract with the detector: anchor i belongs to row i of its outputs, so layers,
// rows, columns and repeats must stay nested this way. Centres are fractions of the input side; 16
// cells across put the first at 0.03125 and the last at 0.96875.
std::vector<Anchor> DetectorAnchors() {
  std::vector<Anchor> anchors;
  for (const AnchorLayer& layer : DetectorAnchorLayers) {
    const int cells = DetectorInputSide / layer.stride;
    for (int y = 0; y < cells; ++y) {
      for (int x = 0; x < cells; ++x) {
        for (int k = 0; k < layer.perCell; ++k) {
          anchors.push_back({(x + 0.5) / cells, (y + 0.5) / cells});
        }
      }
    }
  }
  return anchors;
}

// Shared area over joint area. Two 10 x 10 boxes shifted by 5 along one axis share 50 of 150,
// which gives 1/3; boxes that merely touch give 0.
double Overlap(const MeshDetection& a, const MeshDetection& b) {
  const double w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const double h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  if (w <= 0 || h <= 0) return 0.0;
  const double common = w * h;
  const double all = (a.right - a.left) * (a.bottom - a.top) +
                     (b.right - b.left) * (b.bottom - b.top) - common;
  return all > 0 ? common / all : 0.0;
}

// Expects one score and DetectorValuesPerAnchor box values for each anchor. A row holds the
// centre's offset from the anchor, the size, then key point offsets in pairs, all in input pixels.
// The results are fractions of the input side, sorted by falling score; Detect turns them into
// frame pixels.
std::vector<MeshDetection> DecodeDetections(
    const float* boxes, const float* scores,
    const std::vector<Anchor>& anchors) {
  constexpr double InputSide = DetectorInputSide;
  std::vector<MeshDetection> found;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const double score = Sigmoid(std::clamp(scores[i], -ScoreClip, ScoreClip));
    if (score < MinDetectionScore) continue;
    const float* v = boxes + i * DetectorValuesPerAnchor;
    const double cx = v[0] / InputSide + anchors[i].x;
    const double cy = v[1] / InputSide + anchors[i].y;
    const double w = v[2] / InputSide;
    const double h = v[3] / InputSide;
    MeshDetection d;
    d.left = cx - 0.5 * w;
    d.right = cx + 0.5 * w;
    d.top = cy - 0.5 * h;
    d.bottom = cy + 0.5 * h;
    for (int k = 0; k < DetectorKeyPoints; ++k) {
      d.keyPoints[k] = {v[4 + 2 * k] / InputSide + anchors[i].x,
                        v[5 + 2 * k] / InputSide + anchors[i].y};
    }
    d.score = score;
    found.push_back(d);
  }
  // Stable, so that equal scores keep their anchor order and the merge comes out the same on each
  // run.
  std::stable_sort(found.begin(), found.end(),
                   [](const MeshDetection& a, const MeshDetection& b) {
                     return a.score > b.score;
                   });
  // Each best remaining detection takes the ones that overlap it, and the
  // face is their mean weighted by score: one box, steadier than any.
  std::vector<MeshDetection> merged;
  std::vector<bool> taken(found.size(), false);
  for (size_t i = 0; i < found.size(); ++i) {
    if (taken[i]) continue;
    MeshDetection sum;
    double weight = 0;
    for (size_t j = i; j < found.size(); ++j) {
      if (taken[j]) continue;
      // Overlap is measured against the group's best box, not the running mean, so a group cannot
      // drift along a chain of boxes. The best box skips the test: one without area overlaps
      // nothing, not even itself, and the weight could stay zero.
      if (j != i && Overlap(found[i], found[j]) <= DetectionMergeOverlap)
        continue;
      taken[j] = true;
      const MeshDetection& d = found[j];
      const double s = d.score;
      sum.left += s * d.left;
      sum.top += s * d.top;
      sum.right += s * d.right;
      sum.bottom += s * d.bottom;
      for (int k = 0; k < DetectorKeyPoints; ++k) {
        sum.keyPoints[k].x += s * d.keyPoints[k].x;
        sum.keyPoints[k].y += s * d.keyPoints[k].y;
      }
      weight += s;
    }
    // Scores 0.9 and 0.6 with left edges 0.20 and 0.30 give (0.18 + 0.18) / 1.5 = 0.24.
    MeshDetection face;
    face.left = sum.left / weight;
    face.top = sum.top / weight;
    face.right = sum.right / weight;
    face.bottom = sum.bottom / weight;
    for (int k = 0; k < DetectorKeyPoints; ++k) {
      face.keyPoints[k] = {sum.keyPoints[k].x / weight,
                           sum.keyPoints[k].y / weight};
    }
    // The group's highest score, not a mean: weak neighbours steady the box without lowering its
    // confidence.
    face.score = found[i].score;
    merged.push_back(face);
  }
  return merged;
}

// The longer side fills the input and the shorter one is centred between equal bars. A 1280 x 720
// frame gets padX 0 and bars above and below.
Letterbox LetterboxFor(int frameWidth, int frameHeight) {
  Letterbox box;
  box.scale = static_cast<double>(DetectorInputSide) /
              std::max(frameWidth, frameHeight);
  box.padX = 0.5 * (DetectorInputSide - box.scale * frameWidth);
  box.padY = 0.5 * (DetectorInputSide - box.scale * frameHeight);
  return box;
}

// The square is sized by the larger extent of the upright box around the mesh and turned by the
// slope of one line across it. With y pointing down, a line that falls to the right gives a
// positive angle: 100 right and 100 down is a quarter of pi.
MeshRegion RegionFromLandmarks(const MeshLandmarks& mesh) {
  double left = mesh[0].x, right = mesh[0].x;
  double top = mesh[0].y, bottom = mesh[0].y;
  for (const Point3& p : mesh) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  MeshRegion region;
  region.centre = {0.5 * (left + right), 0.5 * (top + bottom)};
  region.side = RegionScale * std::max(right - left, bottom - top);
  const Point3& from = mesh[RegionLineFrom];
  const Point3& to = mesh[RegionLineTo];
  region.rotation = std::atan2(to.y - from.y, to.x - from.x);
  return region;
}

// Takes a detection in frame pixels, as Detect returns it, not the fractions DecodeDetections
// gives.
MeshRegion RegionFromDetection(const MeshDetection& d) {
  MeshRegion region;
  region.centre = {0.5 * (d.left + d.right), 0.5 * (d.top + d.bottom)};
  region.side = RegionScale * std::max(d.right - d.left, d.bottom - d.top);
  const Point2& from = d.keyPoints[DetectorRightEye];
  const Point2& to = d.keyPoints[DetectorLeftEye];
  region.rotation = std::atan2(to.y - from.y, to.x - from.x);
  return region;
}

// Taking off half the crop first makes the turn go about the region's centre, so the middle of the
// crop lands on region.centre at any rotation.
Point2 FromCrop(const MeshRegion& region, double cropX, double cropY) {
  const double x = (cropX / MeshCropSide - 0.5) * region.side;
  const double y = (cropY / MeshCropSide - 0.5) * region.side;
  const double c = std::cos(region.rotation);
  const double s = std::sin(region.rotation);
  return {region.centre.x + c * x - s * y, region.centre.y + s * x + c * y};
}

// The order of the names sets the order of results: landmarks or boxes at 0, scores at 1. Both
// networks write to the same results, so they must be read before the next forward.
struct MeshModels::Nets {
  cv::dnn::Net landmarks;
  cv::dnn::Net detector;
  std::vector<cv::String> landmarkOutputs{LandmarkOutput, PresenceOutput};
  std::vector<cv::String> detectorOutputs{BoxesOutput, ScoresOutput};
  std::vector<cv::Mat> results;
};

// Throws if either model is missing or unreadable. The thread setting is OpenCV's global one, so
// it also governs OpenCV calls made elsewhere in the process.
MeshModels::MeshModels(const std::string& folder)
    : nets_(std::make_unique<Nets>()),
      anchors_(DetectorAnchors()),
      folder_(folder) {
  cv::setNumThreads(1);
  nets_->landmarks =
      Load(std::filesystem::path(folder) / MeshLandmarkModelFile);
  nets_->detector = Load(std::filesystem::path(folder) / MeshDetectorModelFile);
}

// Defined here because unique_ptr can destroy Nets only where the type is complete.
MeshModels::~MeshModels() = default;

std::vector<MeshDetection> MeshModels::Detect(const cv::Mat& frame) {
  const Letterbox box = LetterboxFor(frame.cols, frame.rows);
  // Frame pixel (i, j) lands at input (i + 0.5) * scale + pad - 0.5: the
  // frame's edges on the letterbox's.
  const double shift = 0.5 * box.scale - 0.5;
  // This maps frame to input, and warpAffine inverts it itself, as WARP_INVERSE_MAP is not given.
  // At scale 0.5, frame pixel 0 lands at pad - 0.25.
  const cv::Matx23d toInput(box.scale, 0, box.padX + shift, 0, box.scale,
                            box.padY + shift);
  cv::warpAffine(frame, crop_, toInput,
                 cv::Size(DetectorInputSide, DetectorInputSide),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  // RGB in [-1, 1].
  cv::dnn::blobFromImage(crop_, input_, 1.0 / 127.5, cv::Size(),
                         cv::Scalar::all(127.5), true, false, CV_32F);
  nets_->detector.setInput(input_);
  nets_->detector.forward(nets_->results, nets_->detectorOutputs);
  std::vector<MeshDetection> faces = DecodeDetections(
      nets_->results[0].ptr<float>(), nets_->results[1].ptr<float>(), anchors_);
  // From the input's fractions to frame pixels.
  const auto toFrame = [&](double fx, double fy) {
    // Undoes toInput. The last 0.5 goes from distances measured from the frame's edge to pixel
    // indices: 64 input pixels across, at scale 0.5 without padding, is 127.5.
    return Point2{(fx * DetectorInputSide - box.padX) / box.scale - 0.5,
                  (fy * DetectorInputSide - box.padY) / box.scale - 0.5};
  };
  for (MeshDetection& d : faces) {
    const Point2 a = toFrame(d.left, d.top);
    const Point2 b = toFrame(d.right, d.bottom);
    d.left = a.x;
    d.top = a.y;
    d.right = b.x;
    d.bottom = b.y;
    for (Point2& k : d.keyPoints) k = toFrame(k.x, k.y);
  }
  return faces;
}

// CropToFrame already leads from crop to frame, hence WARP_INVERSE_MAP. Where the region reaches
// past the frame, the edge pixels are repeated.
void MeshModels::Crop(const cv::Mat& frame, const MeshRegion& region,
                      cv::Mat& crop) const {
  cv::warpAffine(frame, crop, CropToFrame(region),
                 cv::Size(MeshCropSide, MeshCropSide),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
}

// The crop must already be MeshCropSide square, since the empty size means no resizing, and in
// OpenCV's BGR order, which is swapped here. The points come out in crop pixels and the presence
// as a raw score; Fit converts both.
void MeshModels::Infer(const cv::Mat& crop,
                       std::array<float, 3 * faces::MeshLandmarkCount>& xyz,
                       float& presence) {
  // RGB in [0, 1].
  cv::dnn::blobFromImage(crop, input_, 1.0 / 255.0, cv::Size(), cv::Scalar(),
                         true, false, CV_32F);
  nets_->landmarks.setInput(input_);
  nets_->landmarks.forward(nets_->results, nets_->landmarkOutputs);
  std::copy_n(nets_->results[0].ptr<float>(), xyz.size(), xyz.begin());
  presence = nets_->results[1].ptr<float>()[0];
}

// A mesh comes back even when no face is there, so the caller has to judge by presence, which lies
// between 0 and 1.
MeshFit MeshModels::Fit(const cv::Mat& frame, const MeshRegion& region) {
  Crop(frame, region, crop_);
  std::array<float, 3 * faces::MeshLandmarkCount> xyz;
  float presence = 0;
  Infer(crop_, xyz, presence);
  MeshFit fit;
  fit.presence = Sigmoid(std::clamp(presence, -ScoreClip, ScoreClip));
  // Depth grows with the crop's scale but is untouched by the turn, which lies in the picture's
  // plane. In a region twice the crop's side, a z of 10 becomes 20.
  const double depthScale = region.side / MeshCropSide;
  for (int i = 0; i < faces::MeshLandmarkCount; ++i) {
    const Point2 p = FromCrop(region, xyz[3 * i], xyz[3 * i + 1]);
    fit.mesh[i] = {p.x, p.y, xyz[3 * i + 2] * depthScale};
  }
  return fit;
}

}  // namespace kx::tracker
