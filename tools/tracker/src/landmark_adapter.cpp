/*
 * Turns the face landmarks of one picture into a tracker frame. A head pose is fitted first, by
 * matching a generic 3D face to the landmarks; that pose then carries the landmarks onto the
 * generic face's own planes, so that the eyes and features can also be measured without the head's
 * turn. AdaptLandmarks runs these steps in order and hands both views to ComposeFrame. FitHead and
 * Frontalise throw std::runtime_error when the pose is unusable, and AdaptLandmarks lets that
 * through to its caller.
 */
#include "kx_tracker/landmark_adapter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <stdexcept>

namespace kx::tracker {
namespace {

constexpr size_t PoseLandmarkCount = std::size(PoseLandmarks);

// The generic face's PoseLandmarks, as the pose fit takes them: the same
// on every frame.
using PoseModel = std::array<cv::Point3d, PoseLandmarkCount>;
// Point i must belong to the same landmark as image[i] in FitHead, so both loops walk
// PoseLandmarks in the same order.
const PoseModel& PoseModelPoints() {
  static const PoseModel model = [] {
    PoseModel points;
    for (size_t i = 0; i < PoseLandmarkCount; ++i) {
      const FacePoint3& m = GenericFace[PoseLandmarks[i]];
      points[i] = {m.x, m.y, m.z};
    }
    return points;
  }();
  return model;
}

}  // namespace

// Mean lid gap over eye width: gaps of 9 and 9 across a width of 30 give 18 / 60 = 0.3. Corners
// that coincide give 0 instead of a division by zero.
double EyeAspectRatio(const Landmarks& points, const EyeContour& eye) {
  const double width = Distance(points[eye[0]], points[eye[3]]);
  if (width == 0.0) return 0.0;
  return (Distance(points[eye[1]], points[eye[5]]) +
          Distance(points[eye[2]], points[eye[4]])) /
         (2.0 * width);
}

// Landmarks 36 and 45 go in whichever eye is asked for, so both eyes are judged against the same
// pair of points.
double EyeOpenness(const Landmarks& frontal, const EyeContour& eye) {
  return LidOpenness(LidsOf(frontal, eye), frontal[36], frontal[45]);
}

HeadFit FitHead(const Landmarks& points, int imageWidth, int imageHeight,
                float fov) {
  const PoseModel& model = PoseModelPoints();
  std::array<cv::Point2d, PoseLandmarkCount> image;
  for (size_t i = 0; i < PoseLandmarkCount; ++i) {
    const Point2& p = points[PoseLandmarks[i]];
    image[i] = {p.x, p.y};
  }
  HeadFit fit;
  fit.focal = FocalFor(imageHeight, fov);
  // Pixel centres lie on whole numbers, so the middle of a 640 pixel width is 319.5.
  fit.centre = {0.5 * (imageWidth - 1), 0.5 * (imageHeight - 1)};
  const cv::Matx33d camera(fit.focal, 0.0, fit.centre.x, 0.0, fit.focal,
                           fit.centre.y, 0.0, 0.0, 1.0);
  // Start the fit from a frontal face at the depth its size implies: on a
  // small face a fit from nothing can settle on the mirror solution behind
  // the camera.
  double modelWidth = 0.0, imageWidthPx = 0.0;
  cv::Point2d centre(0.0, 0.0);
  for (size_t i = 0; i < model.size(); ++i) {
    centre += image[i] * (1.0 / model.size());
  }
  for (size_t i = 0; i < model.size(); ++i) {
    modelWidth = std::max(modelWidth, std::abs(model[i].x));
    imageWidthPx = std::max(imageWidthPx, std::abs(image[i].x - centre.x));
  }
  // Similar triangles: with a focal length of 1000, a model half-width of 70 seen as 100 pixels
  // lies at depth 700. Landmarks all in one column have no width to divide by, so the focal length
  // stands in.
  const double depth =
      imageWidthPx > 0.0 ? fit.focal * modelWidth / imageWidthPx : fit.focal;
  cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::Mat tvec =
      (cv::Mat_<double>(3, 1) << (centre.x - fit.centre.x) * depth / fit.focal,
       (centre.y - fit.centre.y) * depth / fit.focal, depth);
  // The true makes solvePnP start from rvec and tvec, which it then overwrites with its result.
  if (!cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, true,
                    cv::SOLVEPNP_ITERATIVE)) {
    throw std::runtime_error("the head pose fit failed");
  }
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) fit.rotation[i][j] = r(i, j);
    fit.translation[i] = tvec.at<double>(i);
  }
  // Written as a negation so that a NaN depth fails too, not just a head at or behind the camera.
  if (!(fit.translation[2] > 0.0)) {
    throw std::runtime_error("the head pose fit failed");
  }
  return fit;
}

HeadAngles EstimateHeadAngles(const Landmarks& points, int imageWidth,
                              int imageHeight, float fov) {
  return AnglesOf(FitHead(points, imageWidth, imageHeight, fov));
}

// Casts a ray through each landmark and cuts it with the plane of the fitted face at that
// landmark's generic depth. The results are in the generic face's units, not in pixels.
Landmarks Frontalise(const Landmarks& points, const HeadFit& fit) {
  const auto& r = fit.rotation;
  const double* t = fit.translation;
  // The face's z axis in the camera's frame: the normal of its planes.
  const double normal[3] = {r[0][2], r[1][2], r[2][2]};
  const double normalDotT =
      normal[0] * t[0] + normal[1] * t[1] + normal[2] * t[2];
  Landmarks frontal;
  for (int i = 0; i < LandmarkCount; ++i) {
    const double ray[3] = {(points[i].x - fit.centre.x) / fit.focal,
                           (points[i].y - fit.centre.y) / fit.focal, 1.0};
    const double rayLength =
        std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
    const double facing =
        normal[0] * ray[0] + normal[1] * ray[1] + normal[2] * ray[2];
    // facing / rayLength is the cosine between the face's normal and the line of sight. Near zero
    // the ray runs along the plane, and the division below would throw the point far off.
    if (!(facing > MinFrontalisingCosine * rayLength)) {
      throw std::runtime_error(
          "the face is turned too far to be seen from the front");
    }
    // The ray's point at the landmark's depth in the face's own frame.
    const double s = (GenericFace[i].z + normalDotT) / facing;
    const double d[3] = {s * ray[0] - t[0], s * ray[1] - t[1],
                         s * ray[2] - t[2]};
    // The transposed rotation leads back to the face's frame. Its z is left out, since s was
    // chosen to make it GenericFace[i].z.
    frontal[i] = {r[0][0] * d[0] + r[1][0] * d[1] + r[2][0] * d[2],
                  r[0][1] * d[0] + r[1][1] * d[1] + r[2][1] * d[2]};
  }
  return frontal;
}

FeaturePoints FeaturePointsOf(const Landmarks& points) {
  FeaturePoints features;
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    features[i] = MeanOf(points, Correspondence[i]);
  }
  return features;
}

FaceExtent MeasureFace(const Landmarks& points) {
  return MeasureAnchors(FeaturePointsOf(points));
}

toolkit::TrackerFrame AdaptLandmarks(const Landmarks& points,
                                     const ImageGeometry& geometry,
                                     int imageWidth, int imageHeight) {
  const HeadFit fit =
      FitHead(points, imageWidth, imageHeight, geometry.viewport.fov);
  const Landmarks frontal = Frontalise(points, fit);
  FaceMeasures face;
  face.image = FeaturePointsOf(points);
  face.frontal = FeaturePointsOf(frontal);
  face.openLeft = EyeOpenness(frontal, LeftEye);
  face.openRight = EyeOpenness(frontal, RightEye);
  face.angles = AnglesOf(fit);
  return ComposeFrame(face, geometry, imageHeight);
}

}  // namespace kx::tracker
