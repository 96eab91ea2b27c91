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

// The face's own axes in the image: x along the line from the subject's
// right outer eye corner to the left one, y a quarter turn clockwise from it
// (down the face).
struct FaceAxes {
  Point2 x, y;
};

FaceAxes AxesOf(const Landmarks& points) {
  const Point2& right = points[36];
  const Point2& left = points[45];
  const double length = Distance(right, left);
  if (length == 0.0) return {{1.0, 0.0}, {0.0, 1.0}};
  const Point2 x{(left.x - right.x) / length, (left.y - right.y) / length};
  return {x, {-x.y, x.x}};
}

// A point in the face's frame: the head's position, roll and size, which
// parameters 4, 5, 6 and 62 carry, taken out, so that the points move with
// the expression only.
Point2 ToFaceUnits(const Point2& p, const FaceExtent& extent,
                   const FaceAxes& axes) {
  const double unit =
      extent.spread > 0.0 ? PointUnitsPerSpread / extent.spread : 0.0;
  const double dx = p.x - extent.centre.x;
  const double dy = p.y - extent.centre.y;
  return {(dx * axes.x.x + dy * axes.x.y) * unit,
          (dx * axes.y.x + dy * axes.y.y) * unit};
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

HeadAngles EstimateHeadAngles(const Landmarks& points, int imageWidth,
                              int imageHeight, float fov) {
  std::vector<cv::Point3d> model;
  std::vector<cv::Point2d> image;
  for (const ModelPoint& m : GenericFace) {
    model.emplace_back(m.x, m.y, m.z);
    image.emplace_back(points[m.landmark].x, points[m.landmark].y);
  }
  // A pinhole camera whose vertical field of view spans the image height.
  const double focal = imageHeight / (2.0 * std::tan(0.5 * fov));
  const cv::Matx33d camera(focal, 0.0, 0.5 * (imageWidth - 1), 0.0, focal,
                           0.5 * (imageHeight - 1), 0.0, 0.0, 1.0);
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
      imageWidthPx > 0.0 ? focal * modelWidth / imageWidthPx : focal;
  cv::Mat rvec = cv::Mat::zeros(3, 1, CV_64F);
  cv::Mat tvec = (cv::Mat_<double>(3, 1)
                      << (centre.x - camera(0, 2)) * depth / focal,
                  (centre.y - camera(1, 2)) * depth / focal, depth);
  if (!cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, true,
                    cv::SOLVEPNP_ITERATIVE)) {
    throw std::runtime_error("the head pose fit failed");
  }
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  const double tx = tvec.at<double>(0);
  const double ty = tvec.at<double>(1);
  const double tz = tvec.at<double>(2);
  if (!(tz > 0.0)) throw std::runtime_error("the head pose fit failed");
  // r = Ry(yaw) Rx(pitch) Rz(roll): turn, then nod, then tilt, each in the
  // camera's axes (x right, y down, z forward).
  HeadAngles angles;
  angles.pitch = std::asin(std::clamp(-r(1, 2), -1.0, 1.0));
  angles.yaw = std::atan2(r(0, 2), r(2, 2));
  angles.roll = std::atan2(r(1, 0), r(1, 1));
  // A head off the optical axis that faces the camera is turned by the
  // ray's angle; the record wants the turn against that ray, since the
  // mapper adds the ray's angle back from the head's image position.
  angles.yaw -= std::atan2(tx, tz);
  angles.pitch += std::atan2(ty, tz);
  return angles;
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
  const FaceExtent extent = MeasureFace(points);
  const FaceAxes axes = AxesOf(points);
  for (const LandmarkSource& source : Correspondence) {
    const Point2 p = ToFaceUnits(SourcePoint(points, source), extent, axes);
    frame.SetPoint(source.id, static_cast<float>(p.x), static_cast<float>(p.y));
  }
  frame.SetParam(9, static_cast<float>(EyeAspectRatio(points, LeftEye)));
  frame.SetParam(10, static_cast<float>(EyeAspectRatio(points, RightEye)));

  const float fov = geometry.viewport.fov;
  // Pixel centres sit half a pixel inside the image's edges.
  frame.SetParam(4, static_cast<float>((extent.centre.x + 0.5) *
                                       geometry.viewportPerPixel));
  frame.SetParam(5, static_cast<float>((extent.centre.y + 0.5) *
                                       geometry.viewportPerPixel));
  frame.SetParam(6, static_cast<float>(2.0 * std::tan(0.5 * fov) *
                                       extent.spread / imageHeight));

  const HeadAngles angles =
      EstimateHeadAngles(points, imageWidth, imageHeight, fov);
  frame.SetParam(60, static_cast<float>(angles.pitch));
  frame.SetParam(61, static_cast<float>(angles.yaw));
  frame.SetParam(62, static_cast<float>(angles.roll));
  return frame;
}

}  // namespace kx::tracker
