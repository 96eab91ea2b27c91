#include "kx_tracker/face_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#ifndef KX_TRACKER_DEFAULT_MODEL
#define KX_TRACKER_DEFAULT_MODEL \
  "/usr/share/dlib/shape_predictor_68_face_landmarks.dat"
#endif

namespace kx::tracker {
namespace {

// A detection that shares at least this fraction of its union with the
// last face's box shows that face still, even when another one is larger.
constexpr double SameFaceOverlap = 0.3;
// Fits in the box of the previous fit's landmarks after the first, for a
// face whose box came from the detector.
constexpr int DetectedRefits = 2;
// A followed face whose box shares less than this with the last frame's
// box has slipped, or left: the detector looks for it at once. On the test
// clip consecutive boxes share 0.87 or more.
constexpr double ConsistentOverlap = 0.6;
// A followed face that the detector misses still passes while the
// detector's score on its box is at least this: the astronaut's portrait
// turned by 30 degrees scores 0.76 or more, by 56 degrees -0.94, and the
// same box on her background -1.5 to -2.6.
constexpr double MinFollowScore = -1.2;
// The detector confirms a followed face within its box grown by this
// fraction of its side on every side.
constexpr double SearchMargin = 0.3;
// ... and on a copy scaled so that the face's box is about this many
// pixels wide: the detector's window is 80 pixels, and the pyramid below it
// finds boxes down to that.
constexpr double SearchedFaceSide = 130.0;
// The shape model was trained on upright faces and slips on tilted ones: a
// face at a tilt of this many radians or more (about 6 degrees) is fitted
// in a copy turned upright by its roll, and its landmarks turned back.
// Below it the frame is used as it is, which keeps an upright face's
// whole-pixel landmarks as they were.
constexpr double UprightFromRoll = 0.1;
// The upright copy a fit reads is this many times the face box's side, so
// that the shape model's features around the box stay inside it.
constexpr double FitCropPerSide = 2.0;

// The roll of a face in the image from its outer eye corners (radians,
// clockwise), as the adapter's angles read it.
double RollOf(const Landmarks& points) {
  const Point2& right = points[36];
  const Point2& left = points[45];
  return std::atan2(left.y - right.y, left.x - right.x);
}

// A copy of an image turned upright: copy pixel p shows the image at
// centre + R(roll) (p - middle), where middle is the copy's centre pixel;
// R turns clockwise in the image (y runs down).
struct UprightCopy {
  Point2 centre;      // image pixels
  double roll = 0.0;  // radians
  cv::Size size;

  Point2 ToImage(const Point2& p) const {
    const double c = std::cos(roll), s = std::sin(roll);
    const double u = p.x - 0.5 * (size.width - 1);
    const double v = p.y - 0.5 * (size.height - 1);
    return {centre.x + c * u - s * v, centre.y + s * u + c * v};
  }
  cv::Mat Of(const cv::Mat& image) const {
    const double c = std::cos(roll), s = std::sin(roll);
    const double hx = 0.5 * (size.width - 1), hy = 0.5 * (size.height - 1);
    const cv::Matx23d copyToImage(c, -s, centre.x - c * hx + s * hy, s, c,
                                  centre.y - s * hx - c * hy);
    cv::Mat copy;
    cv::warpAffine(image, copy, copyToImage, size,
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    return copy;
  }
};

// BoxAround's box in the face's own upright frame, as the image's square of
// the same centre and side: below the anchors along the face's vertical,
// not the image's.
FaceBox UprightBoxAround(const Landmarks& points, double roll) {
  const FaceBox upright = BoxAround(points);
  const Point2 anchors = MeasureFace(points).centre;
  const double below = 0.5 * (upright.top + upright.bottom) - anchors.y;
  const double half = 0.5 * (upright.right - upright.left);
  const Point2 c{anchors.x - below * std::sin(roll),
                 anchors.y + below * std::cos(roll)};
  return {c.x - half, c.y - half, c.x + half, c.y + half};
}

}  // namespace

std::string DefaultModelPath() { return KX_TRACKER_DEFAULT_MODEL; }

int AutoUpscale(int imageHeight) {
  if (imageHeight <= 0) return 1;
  return std::max(1, (MinDetectionHeight + imageHeight - 1) / imageHeight);
}

// One frame as the stages see it: grey, enlarged by `factor`, and how its
// pixels map to the frame's. Pixel centres of the enlarged image lie at
// (i + 0.5) / factor - 0.5 in the frame.
NearSearch SearchNear(const FaceBox& box, double detectScale) {
  const double side = std::max(1.0, box.right - box.left);
  const double grow = SearchMargin * side;
  NearSearch near;
  near.region =
      cv::Rect(cv::Point(static_cast<int>(std::floor(box.left - grow)),
                         static_cast<int>(std::floor(box.top - grow))),
               cv::Point(static_cast<int>(std::ceil(box.right + grow)),
                         static_cast<int>(std::ceil(box.bottom + grow))));
  near.scale = std::min(detectScale, SearchedFaceSide / side);
  return near;
}

struct FaceTracker::Frame {
  cv::Mat searched;
  int factor = 1;
  double detectScale = 1.0;  // of `searched`, for a whole-frame detection

  double ToFrame(double v) const { return (v + 0.5) / factor - 0.5; }
  double ToSearched(double v) const { return (v + 0.5) * factor - 0.5; }
  FaceBox FrameBox(const FaceBox& b) const {
    return {ToFrame(b.left), ToFrame(b.top), ToFrame(b.right),
            ToFrame(b.bottom)};
  }
  FaceBox SearchedBox(const FaceBox& b) const {
    return {ToSearched(b.left), ToSearched(b.top), ToSearched(b.right),
            ToSearched(b.bottom)};
  }
};

FaceTracker::FaceTracker(const std::string& modelPath,
                         const TrackerSettings& settings)
    : FaceTracker(std::make_shared<const FaceModels>(modelPath), settings) {}

FaceTracker::FaceTracker(std::shared_ptr<const FaceModels> models,
                         const TrackerSettings& settings)
    : models_(std::move(models)), settings_(settings) {
  if (settings.upscale < 0) throw std::invalid_argument("negative upscale");
  if (settings.detectEvery < 1)
    throw std::invalid_argument("detect-every below 1");
  if (settings.detectSize < 0)
    throw std::invalid_argument("negative detect-size");
  if (settings.trackedRefits < 0)
    throw std::invalid_argument("negative refits");
}

FaceTracker::~FaceTracker() = default;

FoundFace FaceTracker::FitFrom(const Frame& frame, const FaceBox& start,
                               int refits, double roll) {
  const auto fit = [&](const FaceBox& box, double boxRoll) {
    const FaceBox searched = frame.SearchedBox(box);
    Landmarks points;
    if (std::abs(boxRoll) < UprightFromRoll) {
      points = models_->Fit(frame.searched, searched);
    } else {
      const double side = searched.right - searched.left;
      const int copySide =
          std::max(1, static_cast<int>(std::ceil(FitCropPerSide * side)));
      UprightCopy copy;
      copy.centre = {0.5 * (searched.left + searched.right),
                     0.5 * (searched.top + searched.bottom)};
      copy.roll = boxRoll;
      copy.size = cv::Size(copySide, copySide);
      const double middle = 0.5 * (copySide - 1);
      points = models_->Fit(copy.Of(frame.searched),
                            {middle - 0.5 * side, middle - 0.5 * side,
                             middle + 0.5 * side, middle + 0.5 * side});
      for (Point2& p : points) p = copy.ToImage(p);
    }
    for (Point2& p : points) p = {frame.ToFrame(p.x), frame.ToFrame(p.y)};
    return points;
  };
  // The detector's boxes snap to a coarse grid of positions and sizes, and
  // on a small face the landmarks jump with them. Fitting again in the box
  // that the first fit's landmarks imply ties the box to the face itself.
  FoundFace face;
  face.box = start;
  face.landmarks = fit(start, roll);
  ++fits_;
  for (int i = 0; i < refits; ++i) {
    const double fitted = RollOf(face.landmarks);
    face.box = std::abs(fitted) < UprightFromRoll
                   ? BoxAround(face.landmarks)
                   : UprightBoxAround(face.landmarks, fitted);
    face.landmarks = fit(face.box, fitted);
    ++fits_;
  }
  return face;
}

std::optional<FoundFace> FaceTracker::Detected(const Frame& frame) {
  ++fullDetections_;
  sinceDetection_ = 0;
  const std::vector<FaceBox> boxes =
      models_->Detect(frame.searched, frame.detectScale);
  if (boxes.empty()) return std::nullopt;
  // The roll the first fit is turned by: none for the detector's upright
  // boxes (its refits take the roll they find), the followed face's own
  // where a detection covers it.
  double boxRoll = 0.0;
  // While a detection still covers the last face, that face is followed
  // from its own landmarks; otherwise the largest detection starts anew.
  std::optional<FaceBox> start;
  if (last_) {
    const double lastRoll = RollOf(last_->landmarks);
    const FaceBox followed = BoxAround(last_->landmarks);
    for (const FaceBox& b : boxes) {
      if (Overlap(frame.FrameBox(b), followed) >= SameFaceOverlap) {
        start = std::abs(lastRoll) < UprightFromRoll
                    ? followed
                    : UprightBoxAround(last_->landmarks, lastRoll);
        boxRoll = lastRoll;
      }
    }
  }
  const FoundBy by = start ? FoundBy::Followed : FoundBy::Detected;
  if (!start) {
    size_t largest = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (Area(boxes[i]) > Area(boxes[largest])) largest = i;
    }
    start = frame.FrameBox(boxes[largest]);
  }
  FoundFace face = FitFrom(frame, *start, DetectedRefits, boxRoll);
  face.by = by;
  return face;
}

std::optional<FoundFace> FaceTracker::Followed(const Frame& frame) {
  const double lastRoll = RollOf(last_->landmarks);
  const bool tilted = std::abs(lastRoll) >= UprightFromRoll;
  const FaceBox before = tilted ? UprightBoxAround(last_->landmarks, lastRoll)
                                : BoxAround(last_->landmarks);
  FoundFace face = FitFrom(frame, before, settings_.trackedRefits, lastRoll);
  face.by = FoundBy::Followed;
  const double roll = RollOf(face.landmarks);
  const FaceBox now = std::abs(roll) >= UprightFromRoll
                          ? UprightBoxAround(face.landmarks, roll)
                          : BoxAround(face.landmarks);
  const bool consistent = Overlap(now, before) >= ConsistentOverlap;
  if (consistent && ++sinceDetection_ < settings_.detectEvery) return face;

  // The detector looks near the face, on a copy where it is about
  // SearchedFaceSide wide (never larger than a whole-frame search). It is
  // not turned upright: the detector finds the test portrait tilted up to
  // about 40 degrees as it is; what lost tilted faces was the fit.
  ++regionDetections_;
  sinceDetection_ = 0;
  const NearSearch near = SearchNear(frame.SearchedBox(now), frame.detectScale);
  double best = -HUGE_VAL;  // the detector's best score on the face
  for (const ScoredBox& b : models_->DetectScored(frame.searched, near.region,
                                                  near.scale, MinFollowScore)) {
    const FaceBox found = frame.FrameBox(b.box);
    if (Overlap(found, now) < SameFaceOverlap) continue;
    best = std::max(best, b.score);
    if (b.score <= 0.0) continue;
    if (consistent) return face;
    // The fit slipped but the face is there: start again from the
    // detector's box.
    FoundFace again = FitFrom(frame, found, DetectedRefits, 0.0);
    again.by = FoundBy::Followed;
    return again;
  }
  // The detector missed a face whose fit passes: its box consistent with
  // the last, and the detector's score on it, though below its threshold,
  // above MinFollowScore (a face turned or tilted beyond what the frontal
  // detector finds); cuts are told from the picture (Search).
  if (consistent && best >= MinFollowScore) return face;
  // Not near where it was: lost, unless the whole frame shows it.
  return Detected(frame);
}

void FaceTracker::Search() {
  following_ = false;
  last_.reset();
}

std::optional<FoundFace> FaceTracker::Find(const cv::Mat& image) {
  if (image.empty()) return std::nullopt;
  Frame frame;
  const cv::Mat grey = ToGrey(image, grey_);
  frame.factor =
      settings_.upscale > 0 ? settings_.upscale : AutoUpscale(grey.rows);
  frame.searched = grey;
  if (frame.factor > 1) {
    cv::resize(grey, enlarged_, cv::Size(), frame.factor, frame.factor,
               cv::INTER_LINEAR);
    frame.searched = enlarged_;
  }
  // A frame enlarged for its small faces is searched as enlarged: shrinking
  // it again would lose them (and on the clip it moved the first frame's
  // landmarks, and with them every frame measured against it).
  const int longSide = std::max(frame.searched.cols, frame.searched.rows);
  if (frame.factor == 1 && settings_.detectSize > 0 &&
      longSide > settings_.detectSize) {
    frame.detectScale = static_cast<double>(settings_.detectSize) / longSide;
  }

  std::optional<FoundFace> face;
  if (settings_.detectEvery > 1 && following_) {
    face = Followed(frame);
  } else {
    face = Detected(frame);
  }
  following_ = face.has_value();
  if (face) last_ = face;
  return face;
}

}  // namespace kx::tracker
