// The face mesh's two models, run by OpenCV's DNN module from the ONNX files
// that the build converts from the page's own package (tools/models), one
// call per stage: the short-range detector finds faces in a whole frame,
// the landmark model places 468 landmarks in a region of it. The rules
// between them, the detector's anchors and decoding and the region that
// follows a face from its last landmarks, are those of the page's camera
// path, so that both front ends read a face alike (docs/tracker.md, "The
// face mesh front end"). MeshTracker decides when each stage runs.
#ifndef KX_TRACKER_MESH_MODELS_H_
#define KX_TRACKER_MESH_MODELS_H_

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "kx_faces/mesh_adapter.h"

namespace kx::tracker {

using faces::MeshLandmarks;
using faces::Point3;

// The files the build makes, in the models folder.
constexpr const char* MeshLandmarkModelFile = "face_landmark.onnx";
constexpr const char* MeshDetectorModelFile = "face_detection_short_range.onnx";

// Where the models are looked for when the user names no folder: the
// folder the build and the packages put them in, found from the running
// program's own (share/kxmap/models beside bin/).
std::string DefaultMeshModelDir();

// The landmark model's input side, in pixels, and the detector's.
constexpr int MeshCropSide = 192;
constexpr int DetectorInputSide = 128;

// A detection scores below this is no face: the page's
// minDetectionConfidence.
constexpr double MinDetectionScore = 0.5;
// Detections that overlap by more than this (intersection over union) are
// one face, merged by their scores (weighted non-maximum suppression).
constexpr double DetectionMergeOverlap = 0.3;
// A landmark fit whose face-presence score (after its sigmoid) is below
// this has lost the face: the page's minTrackingConfidence.
constexpr double MinFacePresence = 0.5;
// The region around a face is its box grown by this factor, made square on
// its longer side.
constexpr double RegionScale = 1.5;
// The landmarks whose line turns the region upright: the outer eye
// corners, the subject's right first; and the detector's key points that
// do the same, the eyes, right first.
constexpr int RegionLineFrom = 33;
constexpr int RegionLineTo = 263;
constexpr int DetectorRightEye = 0;
constexpr int DetectorLeftEye = 1;
constexpr int DetectorKeyPoints = 6;

// The detector's anchors, the centres its boxes are read from, in the
// input's fractions: one layer of 16 x 16 cells of 2 anchors (stride 8)
// and one of 8 x 8 cells of 6 (stride 16), 896 in all, every anchor of a
// cell at its centre.
struct AnchorLayer {
  int stride;
  int perCell;
};
constexpr AnchorLayer DetectorAnchorLayers[] = {{8, 2}, {16, 6}};
constexpr int DetectorAnchorCount = 896;
// Box and key point values per anchor: centre x, y, width, height, then
// x, y of each key point, all in input pixels.
constexpr int DetectorValuesPerAnchor = 4 + 2 * DetectorKeyPoints;

struct Anchor {
  double x = 0, y = 0;  // fractions of the input
};
std::vector<Anchor> DetectorAnchors();

// A face the detector found, in the pixels of the frame given (the centre
// of the top-left pixel at 0, 0).
struct MeshDetection {
  double left = 0, top = 0, right = 0, bottom = 0;
  std::array<faces::Point2, DetectorKeyPoints> keyPoints{};
  double score = 0;  // after the sigmoid
};

// Intersection over union of two detections' boxes.
double Overlap(const MeshDetection& a, const MeshDetection& b);

// The detector's raw outputs to faces: scores through the sigmoid, those
// below MinDetectionScore dropped, boxes decoded on their anchors in the
// input's fractions, then merged by weighted non-maximum suppression.
// `boxes` holds DetectorValuesPerAnchor values per anchor, `scores` one.
std::vector<MeshDetection> DecodeDetections(const float* boxes,
                                            const float* scores,
                                            const std::vector<Anchor>& anchors);

// Where a frame's pixels go in the detector's square input: the whole frame
// scaled to fit, centred, the rest padded (letterboxed).
struct Letterbox {
  double scale = 1;           // input pixels per frame pixel
  double padX = 0, padY = 0;  // input pixels left of and above the frame
};
Letterbox LetterboxFor(int frameWidth, int frameHeight);

// The square that the landmark model sees: centred on `centre`, `side`
// pixels wide, turned by `rotation` (radians, clockwise in the image) so
// that the face stands upright in it.
struct MeshRegion {
  faces::Point2 centre;
  double side = 0;
  double rotation = 0;
};

// The page's rule from a frame's landmarks to the next frame's region: the
// landmarks' bounding box, its centre, its longer side x RegionScale, and
// the angle of the line from RegionLineFrom to RegionLineTo.
MeshRegion RegionFromLandmarks(const MeshLandmarks& mesh);
// The same rule from a detection: its box and the line between its eyes.
MeshRegion RegionFromDetection(const MeshDetection& detection);

// The frame point that a point of the region's crop shows, both in pixels:
// crop (0, 0) is the crop's top-left corner, (MeshCropSide, MeshCropSide)
// its bottom-right one.
faces::Point2 FromCrop(const MeshRegion& region, double cropX, double cropY);

// A landmark fit: the 468 landmarks in the frame's pixels (depth in the
// same pixels) and the face-presence score after its sigmoid.
struct MeshFit {
  MeshLandmarks mesh;
  double presence = 0;
};

class MeshModels {
 public:
  // Loads both models from `folder`; throws std::runtime_error naming the
  // file that is missing or that OpenCV cannot read. OpenCV runs on one
  // thread in this process from then on: its networks split their work
  // differently on more, and the landmarks change with the machine's
  // cores (by up to 0.04 in a weight on the test clip), where one thread
  // gives the same landmarks everywhere, and a run of --jobs those of the
  // same input alone.
  explicit MeshModels(const std::string& folder);
  ~MeshModels();
  MeshModels(const MeshModels&) = delete;
  MeshModels& operator=(const MeshModels&) = delete;

  // The faces in a BGR frame, best first.
  std::vector<MeshDetection> Detect(const cv::Mat& frame);
  // The crop of `region` as the landmark model takes it: MeshCropSide
  // square, BGR, the frame's border repeated where the region runs out.
  void Crop(const cv::Mat& frame, const MeshRegion& region,
            cv::Mat& crop) const;
  // The landmarks in `region` of a BGR frame.
  MeshFit Fit(const cv::Mat& frame, const MeshRegion& region);
  // The landmark model on a crop made by Crop, in crop pixels (x, y, z
  // per landmark), and the raw presence score: the stage the benchmark
  // times alone.
  void Infer(const cv::Mat& crop,
             std::array<float, 3 * faces::MeshLandmarkCount>& xyz,
             float& presence);

  const std::string& folder() const { return folder_; }

 private:
  struct Nets;
  std::unique_ptr<Nets> nets_;
  std::vector<Anchor> anchors_;
  std::string folder_;
  cv::Mat crop_;
  cv::Mat input_;
};

}  // namespace kx::tracker

#endif  // KX_TRACKER_MESH_MODELS_H_
