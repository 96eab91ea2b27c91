#include "kx_faces/mesh_adapter.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kx::faces {
namespace {

using Vec3 = std::array<double, 3>;

Vec3 Between(const Point3& from, const Point3& to) {
  return {to.x - from.x, to.y - from.y, to.z - from.z};
}

double Dot(const Vec3& a, const Vec3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The unit vector along v; throws for a vector too short to give one.
Vec3 Unit(const Vec3& v) {
  const double length = std::sqrt(Dot(v, v));
  if (!(length > 1e-9)) {
    throw std::runtime_error("the face mesh's axes are degenerate");
  }
  return {v[0] / length, v[1] / length, v[2] / length};
}

template <typename Points>
FeaturePoints FeaturesOf(const Points& points) {
  FeaturePoints features;
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    features[i] = MeanOf(points, MeshCorrespondence[i]);
  }
  return features;
}

// Positions in PointLayout22 of the outer eye corners, over whose distance
// the lids' gap is measured.
constexpr int RightOuterCorner =
    FindPosition(PointLayout22, MaxPointCount, 114);
constexpr int LeftOuterCorner = FindPosition(PointLayout22, MaxPointCount, 115);
static_assert(RightOuterCorner >= 0 && LeftOuterCorner >= 0);

// FitMeshHead on the feature points the mesh places, which AdaptMesh needs
// as well.
HeadFit FitMeshHead(const MeshLandmarks& mesh, const FeaturePoints& image,
                    int imageWidth, int imageHeight, float fov) {
  const Vec3 x = Unit(Between(mesh[MeshEyeLine[0]], mesh[MeshEyeLine[1]]));
  const Vec3 down =
      Between(mesh[MeshFaceVertical[0]], mesh[MeshFaceVertical[1]]);
  const double along = Dot(down, x);
  const Vec3 y = Unit(
      {down[0] - along * x[0], down[1] - along * x[1], down[2] - along * x[2]});
  // x right and y down make z point away from the camera, as the face's
  // own axes do.
  const Vec3 z = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                  x[0] * y[1] - x[1] * y[0]};
  HeadFit fit;
  for (int i = 0; i < 3; ++i) {
    fit.rotation[i][0] = x[i];
    fit.rotation[i][1] = y[i];
    fit.rotation[i][2] = z[i];
  }
  fit.focal = FocalFor(imageHeight, fov);
  fit.centre = {0.5 * (imageWidth - 1), 0.5 * (imageHeight - 1)};
  // The ray through the anchors' centroid; its length does not matter.
  const FaceExtent extent = MeasureAnchors(image);
  fit.translation[0] = extent.centre.x - fit.centre.x;
  fit.translation[1] = extent.centre.y - fit.centre.y;
  fit.translation[2] = fit.focal;
  return fit;
}

}  // namespace

MeshLandmarks MeshFromNormalised(const float* xyz, int count, int imageWidth,
                                 int imageHeight) {
  if (count < MeshLandmarkCount) {
    throw std::invalid_argument("a face mesh has " +
                                std::to_string(MeshLandmarkCount) +
                                " landmarks, not " + std::to_string(count));
  }
  MeshLandmarks mesh;
  for (int i = 0; i < MeshLandmarkCount; ++i) {
    // The fractions run from the image's edges; pixel centres sit half a
    // pixel inside them.
    mesh[i] = {xyz[3 * i] * double(imageWidth) - 0.5,
               xyz[3 * i + 1] * double(imageHeight) - 0.5,
               xyz[3 * i + 2] * double(imageWidth)};
  }
  return mesh;
}

HeadFit FitMeshHead(const MeshLandmarks& mesh, int imageWidth, int imageHeight,
                    float fov) {
  return FitMeshHead(mesh, FeaturesOf(mesh), imageWidth, imageHeight, fov);
}

std::array<Point2, MeshLandmarkCount> FrontaliseMesh(const MeshLandmarks& mesh,
                                                     const HeadFit& fit) {
  Point3 mean;
  for (const Point3& p : mesh) {
    mean.x += p.x / MeshLandmarkCount;
    mean.y += p.y / MeshLandmarkCount;
    mean.z += p.z / MeshLandmarkCount;
  }
  const auto& r = fit.rotation;
  std::array<Point2, MeshLandmarkCount> frontal;
  for (int i = 0; i < MeshLandmarkCount; ++i) {
    const Vec3 d = Between(mean, mesh[i]);
    frontal[i] = {r[0][0] * d[0] + r[1][0] * d[1] + r[2][0] * d[2],
                  r[0][1] * d[0] + r[1][1] * d[1] + r[2][1] * d[2]};
  }
  return frontal;
}

toolkit::TrackerFrame AdaptMesh(const MeshLandmarks& mesh,
                                const ImageGeometry& geometry, int imageWidth,
                                int imageHeight) {
  FaceMeasures face;
  face.image = FeaturesOf(mesh);
  const HeadFit fit = FitMeshHead(mesh, face.image, imageWidth, imageHeight,
                                  geometry.viewport.fov);
  const std::array<Point2, MeshLandmarkCount> frontal =
      FrontaliseMesh(mesh, fit);
  face.frontal = FeaturesOf(frontal);
  const Point2& rightOuter = face.frontal[RightOuterCorner];
  const Point2& leftOuter = face.frontal[LeftOuterCorner];
  face.openLeft =
      LidOpenness(LidsOf(frontal, MeshLeftEye), rightOuter, leftOuter);
  face.openRight =
      LidOpenness(LidsOf(frontal, MeshRightEye), rightOuter, leftOuter);
  face.angles = AnglesOf(fit);
  return ComposeFrame(face, geometry, imageHeight);
}

}  // namespace kx::faces
