/*
 * Projects the generic face through a pinhole camera and serves it to the tracker's tests as
 * frames and found faces. ScriptedFaces takes one letter a call, has PlacedAt turn a target pixel
 * into a position in camera space, and hands that to DrawFace, which projects the landmarks back
 * to the picture. GreyFrames supplies the pictures, whose pixels the finder ignores, so the two
 * agree only by being called once each per frame.
 */
#include "synthetic_face.h"

#include <cmath>
#include <stdexcept>

#include "kx_faces/face_frame.h"

namespace kx::tracker::test {
void FacePoint(int i, double& x, double& y, double& z) {
  if (i < 0 || i >= LandmarkCount) {
    throw std::logic_error("no landmark " + std::to_string(i));
  }
  x = GenericFace[i].x, y = GenericFace[i].y, z = GenericFace[i].z;
}

Landmarks DrawFace(const Camera& camera, const Placement& placement,
                   const Point2* offsets) {
  const HeadAngles& a = placement.angles;
  // Ry(yaw) Rx(pitch) Rz(roll), written out.
  const double cy = std::cos(a.yaw), sy = std::sin(a.yaw);
  // The product turns a point by roll first, then pitch, then yaw; another order gives other
  // landmarks once two angles are set.
  const double cp = std::cos(a.pitch), sp = std::sin(a.pitch);
  const double cr = std::cos(a.roll), sr = std::sin(a.roll);
  const double rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
  const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  double rxz[3][3] = {}, r[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) rxz[i][j] += rx[i][k] * rz[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += ry[i][k] * rxz[k][j];

  // The field of view is vertical and in radians: 90 degrees over 480 rows would give a focal
  // length of 240 pixels.
  const double focal = camera.height / (2.0 * std::tan(0.5 * camera.fov));
  Landmarks points;
  for (int i = 0; i < LandmarkCount; ++i) {
    double p[3];
    FacePoint(i, p[0], p[1], p[2]);
    p[2] *= placement.depthScale;
    // Offsets are added before the rotation, so they turn with the head.
    if (offsets != nullptr) {
      p[0] += offsets[i].x;
      p[1] += offsets[i].y;
    }
    const double c[3] = {
        r[0][0] * p[0] + r[0][1] * p[1] + r[0][2] * p[2] + placement.x,
        r[1][0] * p[0] + r[1][1] * p[1] + r[1][2] * p[2] + placement.y,
        r[2][0] * p[0] + r[2][1] * p[1] + r[2][2] * p[2] + placement.z};
    points[i] = {focal * c[0] / c[2] + 0.5 * (camera.width - 1),
                 focal * c[1] / c[2] + 0.5 * (camera.height - 1)};
  }
  return points;
}

bool GreyFrames::Next(cv::Mat& frame) {
  if (given_ == frames_) return false;
  ++given_;
  frame = cv::Mat(height_, width_, CV_8UC3, cv::Scalar::all(128));
  MarkGrabbed();
  return true;
}

std::optional<FoundFace> ScriptedFaces::Find(const cv::Mat&) {
  // Every call uses up a letter, '.' included.
  const char c = script_.at(next_++);
  if (c == '.') return std::nullopt;
  FoundFace face;
  // The head position is stored in 1/64 pixels of the viewport (at most
  // 511 wide), so 600 pixels of a picture 160 wide lie past its 512.
  const Point2 at =
      c == 'S' ? Point2{600.0, 560.0}
               : Point2{0.5 * (camera_.width - 1), 0.5 * (camera_.height - 1)};
  face.landmarks = DrawFace(camera_, PlacedAt(at));
  return face;
}

Placement ScriptedFaces::PlacedAt(Point2 at) const {
  // Undoes DrawFace's projection: in a picture 160 wide the middle is 79.5, so a target of 79.5
  // gives x = 0.
  const double focal = faces::FocalFor(camera_.height, camera_.fov);
  Placement placement;
  placement.z = 3000.0;
  placement.x = (at.x - 0.5 * (camera_.width - 1)) * placement.z / focal;
  placement.y = (at.y - 0.5 * (camera_.height - 1)) * placement.z / focal;
  return placement;
}

}  // namespace kx::tracker::test
