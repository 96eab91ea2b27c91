#include "kx_tracker/landmark_adapter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "tracking/calibration.h"

namespace kx::tracker {
namespace {

double Distance(const Point2& a, const Point2& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// The mean of the landmarks that place one feature point.
Point2 SourcePoint(const Landmarks& points, const LandmarkSource& source) {
  Point2 sum;
  for (int i = 0; i < source.count; ++i) {
    sum.x += points[source.landmarks[i]].x;
    sum.y += points[source.landmarks[i]].y;
  }
  return {sum.x / source.count, sum.y / source.count};
}

const LandmarkSource& SourceOf(FeaturePointId id) {
  for (const LandmarkSource& source : Correspondence) {
    if (source.id == id) return source;
  }
  throw std::logic_error("no landmark places feature point " +
                         std::to_string(id));
}

// A frontal point in the face's frame: the origin at the anchors' centroid
// and PointUnitsPerSpread to the anchors' spread, so that the head's
// distance, which parameter 6 carries, is taken out too.
Point2 ToFaceUnits(const Point2& p, const FaceExtent& extent) {
  const double unit =
      extent.spread > 0.0 ? PointUnitsPerSpread / extent.spread : 0.0;
  return {(p.x - extent.centre.x) * unit, (p.y - extent.centre.y) * unit};
}

}  // namespace

ImageGeometry GeometryFor(int imageWidth, int imageHeight, float fov) {
  if (imageWidth <= 0 || imageHeight <= 0) {
    throw std::invalid_argument("empty image");
  }
  const int longest = std::max(imageWidth, imageHeight);
  ImageGeometry geometry;
  while (longest * geometry.viewportPerPixel > MaxViewportSide) {
    geometry.viewportPerPixel *= 0.5;
  }
  geometry.viewport.width = static_cast<uint32_t>(
      std::max(1L, std::lround(imageWidth * geometry.viewportPerPixel)));
  geometry.viewport.height = static_cast<uint32_t>(
      std::max(1L, std::lround(imageHeight * geometry.viewportPerPixel)));
  geometry.viewport.fov = fov;
  return geometry;
}

double EyeAspectRatio(const Landmarks& points, const EyeContour& eye) {
  const double width = Distance(points[eye[0]], points[eye[3]]);
  if (width == 0.0) return 0.0;
  return (Distance(points[eye[1]], points[eye[5]]) +
          Distance(points[eye[2]], points[eye[4]])) /
         (2.0 * width);
}

double EyeOpenness(const Landmarks& frontal, const EyeContour& eye) {
  const double corners = Distance(frontal[36], frontal[45]);
  if (corners == 0.0) return 0.0;
  // The lids' gap along the face's vertical, so that a lid point sliding
  // sideways does not count as an opening.
  const double gap = 0.5 * ((frontal[eye[5]].y - frontal[eye[1]].y) +
                            (frontal[eye[4]].y - frontal[eye[2]].y));
  return gap / corners;
}

HeadFit FitHead(const Landmarks& points, int imageWidth, int imageHeight,
                float fov) {
  std::vector<cv::Point3d> model;
  std::vector<cv::Point2d> image;
  for (uint8_t landmark : PoseLandmarks) {
    const FacePoint3& m = GenericFace[landmark];
    model.emplace_back(m.x, m.y, m.z);
    image.emplace_back(points[landmark].x, points[landmark].y);
  }
  // A pinhole camera whose vertical field of view spans the image height.
  HeadFit fit;
  fit.focal = imageHeight / (2.0 * std::tan(0.5 * fov));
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
  const double depth =
      imageWidthPx > 0.0 ? fit.focal * modelWidth / imageWidthPx : fit.focal;
  cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::Mat tvec = (cv::Mat_<double>(3, 1)
                      << (centre.x - fit.centre.x) * depth / fit.focal,
                  (centre.y - fit.centre.y) * depth / fit.focal, depth);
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
  if (!(fit.translation[2] > 0.0)) {
    throw std::runtime_error("the head pose fit failed");
  }
  return fit;
}

HeadAngles AnglesOf(const HeadFit& fit) {
  const auto& r = fit.rotation;
  const double tx = fit.translation[0];
  const double ty = fit.translation[1];
  const double tz = fit.translation[2];
  // r = Ry(yaw) Rx(pitch) Rz(roll): turn, then nod, then tilt, each in the
  // camera's axes (x right, y down, z forward).
  HeadAngles angles;
  angles.pitch = std::asin(std::clamp(-r[1][2], -1.0, 1.0));
  angles.yaw = std::atan2(r[0][2], r[2][2]);
  angles.roll = std::atan2(r[1][0], r[1][1]);
  // A head off the optical axis that faces the camera is turned by the
  // ray's angle; the record wants the turn against that ray, since the
  // mapper adds the ray's angle back from the head's image position.
  angles.yaw -= std::atan2(tx, tz);
  angles.pitch += std::atan2(ty, tz);
  return angles;
}

HeadAngles EstimateHeadAngles(const Landmarks& points, int imageWidth,
                              int imageHeight, float fov) {
  return AnglesOf(FitHead(points, imageWidth, imageHeight, fov));
}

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
    if (!(facing > MinFrontalisingCosine * rayLength)) {
      throw std::runtime_error("the face is turned too far to be seen from the front");
    }
    // The ray's point at the landmark's depth in the face's own frame.
    const double s = (GenericFace[i].z + normalDotT) / facing;
    const double d[3] = {s * ray[0] - t[0], s * ray[1] - t[1], s * ray[2] - t[2]};
    frontal[i] = {r[0][0] * d[0] + r[1][0] * d[1] + r[2][0] * d[2],
                  r[0][1] * d[0] + r[1][1] * d[1] + r[2][1] * d[2]};
  }
  return frontal;
}

FaceExtent MeasureFace(const Landmarks& points) {
  FaceExtent extent;
  Point2 anchors[AnchorPointCount];
  for (uint32_t i = 0; i < AnchorPointCount; ++i) {
    anchors[i] = SourcePoint(points, SourceOf(AnchorPoints[i]));
    extent.centre.x += anchors[i].x / AnchorPointCount;
    extent.centre.y += anchors[i].y / AnchorPointCount;
  }
  double squares = 0.0;
  for (const Point2& a : anchors) {
    const double d = Distance(a, extent.centre);
    squares += d * d;
  }
  extent.spread = std::sqrt(squares / AnchorPointCount);
  return extent;
}

toolkit::TrackerFrame AdaptLandmarks(const Landmarks& points,
                                     const ImageGeometry& geometry,
                                     int imageWidth, int imageHeight) {
  toolkit::TrackerFrame frame;
  frame.version = 2;
  frame.pointCount = MaxPointCount;
  const float fov = geometry.viewport.fov;
  const HeadFit fit = FitHead(points, imageWidth, imageHeight, fov);
  // The points and the eyes are measured on the face seen from the front:
  // the head's yaw and pitch, like its roll, position and size, travel in
  // the parameters and leave the points to the expression.
  const Landmarks frontal = Frontalise(points, fit);
  const FaceExtent frontalExtent = MeasureFace(frontal);
  for (const LandmarkSource& source : Correspondence) {
    const Point2 p =
        ToFaceUnits(SourcePoint(frontal, source), frontalExtent);
    frame.SetPoint(source.id, static_cast<float>(p.x), static_cast<float>(p.y));
  }
  frame.SetParam(9, static_cast<float>(EyeOpenness(frontal, LeftEye)));
  frame.SetParam(10, static_cast<float>(EyeOpenness(frontal, RightEye)));

  // Position and size are the image's.
  const FaceExtent extent = MeasureFace(points);
  // Pixel centres sit half a pixel inside the image's edges.
  frame.SetParam(4, static_cast<float>((extent.centre.x + 0.5) *
                                       geometry.viewportPerPixel));
  frame.SetParam(5, static_cast<float>((extent.centre.y + 0.5) *
                                       geometry.viewportPerPixel));
  frame.SetParam(6, static_cast<float>(2.0 * std::tan(0.5 * fov) *
                                       extent.spread / imageHeight));

  const HeadAngles angles = AnglesOf(fit);
  frame.SetParam(60, static_cast<float>(angles.pitch));
  frame.SetParam(61, static_cast<float>(angles.yaw));
  frame.SetParam(62, static_cast<float>(angles.roll));
  return frame;
}

}  // namespace kx::tracker
