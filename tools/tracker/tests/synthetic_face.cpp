#include "synthetic_face.h"

#include <cmath>
#include <stdexcept>

namespace kx::tracker::test {
namespace {

struct FaceLandmark {
  int landmark;
  double x, y, z;  // mm, the generic face's axes
};

// The landmarks that the generic face leaves out, on the same head.
constexpr FaceLandmark Surroundings[] = {
    // Brows, the subject's right (17-21) then left (22-26).
    {17, -55, -20, 20}, {18, -45, -27, 12}, {19, -33, -30, 6},
    {20, -22, -28, 2},  {21, -12, -24, 0},  {22, 12, -24, 0},
    {23, 22, -28, 2},   {24, 33, -30, 6},   {25, 45, -27, 12},
    {26, 55, -20, 20},
    // Nostrils between the wings and the centre.
    {32, -7, 49, -15}, {34, 7, 49, -15},
    // Lids: an eye 29 mm wide and 10 mm open.
    {37, -36, -5, 10}, {38, -25, -5, 5}, {40, -25, 5, 5}, {41, -36, 5, 10},
    {43, 25, -5, 5},   {44, 36, -5, 10}, {46, 36, 5, 10}, {47, 25, 5, 5},
    // Outer lips from the right corner, upper lip first.
    {48, -25, 75, -5},  {49, -16, 70, -12}, {50, -7, 67, -16},
    {51, 0, 68, -17},   {52, 7, 67, -16},   {53, 16, 70, -12},
    {54, 25, 75, -5},   {55, 16, 82, -10},  {56, 7, 85, -14},
    {57, 0, 86, -15},   {58, -7, 85, -14},  {59, -16, 82, -10},
    // Inner lips, 2 mm apart.
    {60, -21, 75, -6}, {61, -8, 74, -13}, {62, 0, 74, -14}, {63, 8, 74, -13},
    {64, 21, 75, -6},  {65, 8, 76, -13},  {66, 0, 76, -14}, {67, -8, 76, -13},
};

}  // namespace

void FacePoint(int i, double& x, double& y, double& z) {
  for (const ModelPoint& m : GenericFace) {
    if (m.landmark == i) {
      x = m.x, y = m.y, z = m.z;
      return;
    }
  }
  for (const FaceLandmark& s : Surroundings) {
    if (s.landmark == i) {
      x = s.x, y = s.y, z = s.z;
      return;
    }
  }
  if (i >= 0 && i <= 16) {
    // The jaw: a half ellipse from ear to ear through the chin.
    const double a = M_PI * i / 16.0;
    x = -70.0 * std::cos(a);
    y = 5.0 + 115.0 * std::sin(a);
    z = 60.0 * (1.0 - std::sin(a)) - 5.0;
    return;
  }
  throw std::logic_error("no landmark " + std::to_string(i));
}

Landmarks DrawFace(const Camera& camera, const Placement& placement,
                   const Point2* offsets) {
  const HeadAngles& a = placement.angles;
  // Ry(yaw) Rx(pitch) Rz(roll), written out.
  const double cy = std::cos(a.yaw), sy = std::sin(a.yaw);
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

  const double focal = camera.height / (2.0 * std::tan(0.5 * camera.fov));
  Landmarks points;
  for (int i = 0; i < LandmarkCount; ++i) {
    double p[3];
    FacePoint(i, p[0], p[1], p[2]);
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

}  // namespace kx::tracker::test
