#include "kx_faces/face_frame.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tracking/calibration.h"

namespace kx::faces {
namespace {

// Positions of the anchor points in PointLayout22.
constexpr std::array<int, AnchorPointCount> AnchorPositions = [] {
  std::array<int, AnchorPointCount> positions{};
  for (uint32_t i = 0; i < AnchorPointCount; ++i) {
    positions[i] = FindPosition(PointLayout22, MaxPointCount, AnchorPoints[i]);
  }
  return positions;
}();

// A frontal point in the face's frame: the origin at the anchors' centroid
// and PointUnitsPerSpread to the anchors' spread, so that the head's
// distance, which parameter 6 carries, is taken out too.
Point2 ToFaceUnits(const Point2& p, const FaceExtent& extent) {
  const double unit =
      extent.spread > 0.0 ? PointUnitsPerSpread / extent.spread : 0.0;
  return {(p.x - extent.centre.x) * unit, (p.y - extent.centre.y) * unit};
}

}  // namespace

double Distance(const Point2& a, const Point2& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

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

double FocalFor(int imageHeight, float fov) {
  return imageHeight / (2.0 * std::tan(0.5 * fov));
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

FaceExtent MeasureAnchors(const FeaturePoints& points) {
  FaceExtent extent;
  for (int position : AnchorPositions) {
    extent.centre.x += points[position].x / AnchorPointCount;
    extent.centre.y += points[position].y / AnchorPointCount;
  }
  double squares = 0.0;
  for (int position : AnchorPositions) {
    const double d = Distance(points[position], extent.centre);
    squares += d * d;
  }
  extent.spread = std::sqrt(squares / AnchorPointCount);
  return extent;
}

double LidOpenness(const EyeLids& lids, const Point2& rightOuterCorner,
                   const Point2& leftOuterCorner) {
  const double corners = Distance(rightOuterCorner, leftOuterCorner);
  if (corners == 0.0) return 0.0;
  const double gap = 0.5 * ((lids.lower[0].y - lids.upper[0].y) +
                            (lids.lower[1].y - lids.upper[1].y));
  return gap / corners;
}

toolkit::TrackerFrame ComposeFrame(const FaceMeasures& face,
                                   const ImageGeometry& geometry,
                                   int imageHeight) {
  toolkit::TrackerFrame frame;
  frame.version = 2;
  frame.pointCount = MaxPointCount;
  const float fov = geometry.viewport.fov;
  // The points and the eyes are measured on the face seen from the front:
  // the head's yaw and pitch, like its roll, position and size, travel in
  // the parameters and leave the points to the expression.
  const FaceExtent frontalExtent = MeasureAnchors(face.frontal);
  // Both are in PointLayout22's order: no lookup by id.
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    const Point2 p = ToFaceUnits(face.frontal[i], frontalExtent);
    frame.x[i] = static_cast<float>(p.x);
    frame.y[i] = static_cast<float>(p.y);
  }
  frame.SetParam(9, static_cast<float>(face.openLeft));
  frame.SetParam(10, static_cast<float>(face.openRight));

  // Position and size are the image's.
  const FaceExtent extent = MeasureAnchors(face.image);
  // Pixel centres sit half a pixel inside the image's edges.
  frame.SetParam(4, static_cast<float>((extent.centre.x + 0.5) *
                                       geometry.viewportPerPixel));
  frame.SetParam(5, static_cast<float>((extent.centre.y + 0.5) *
                                       geometry.viewportPerPixel));
  frame.SetParam(6, static_cast<float>(2.0 * std::tan(0.5 * fov) *
                                       extent.spread / imageHeight));

  frame.SetParam(60, static_cast<float>(face.angles.pitch));
  frame.SetParam(61, static_cast<float>(face.angles.yaw));
  frame.SetParam(62, static_cast<float>(face.angles.roll));
  return frame;
}

}  // namespace kx::faces
