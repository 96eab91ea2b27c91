// The rules every landmark front end shares once it has found a face: the
// viewport an image gives, the face's own frame the record's points are in
// (anchor centroid, eye-line axes, anchor-spread units), the eye openness
// measure, the head's image position and scale, and the head angles from a
// fitted rotation. Free of any detector, so that the browser's module
// compiles it too. docs/tracker.md explains every choice and the units.
#ifndef KX_FACES_FACE_FRAME_H_
#define KX_FACES_FACE_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "kx_toolkit/record_writer.h"
#include "kx_toolkit/session_file.h"
#include "tracking/record_layout.h"

namespace kx::faces {

struct Point2 {
  double x = 0.0;
  double y = 0.0;
};

double Distance(const Point2& a, const Point2& b);

// Vertical field of view assumed when the user gives none: a typical
// webcam's, 43 degrees.
constexpr float DefaultFov = 0.75f;

// Largest head image position the record holds is just under 512 pixels,
// so the viewport is the image halved until it fits (docs/tracker.md).
constexpr uint32_t MaxViewportSide = 511;

// Record points are in the face's own frame (docs/tracker.md): origin at
// the anchors' centroid, x along the eye line towards the subject's left, y
// down the face, and this many units to the anchors' root-mean-square
// spread, so that the integers keep a small face's lip movements and a
// whole face fits int16 many times over.
constexpr double PointUnitsPerSpread = 1024.0;

// How one image's pixels become viewport pixels.
struct ImageGeometry {
  toolkit::Viewport viewport;   // what Start gets
  double viewportPerPixel = 1;  // a power of two, at most 1
};

// The geometry for images of this size and the vertical field of view.
// Throws std::invalid_argument for an empty image.
ImageGeometry GeometryFor(int imageWidth, int imageHeight, float fov);

// Head angles in radians, as the record carries them (docs/tracker.md):
// pitch > 0 when the face turns down, yaw > 0 when it turns towards the
// image's left (the subject's right), roll > 0 when it tilts clockwise in
// the image. Relative to the camera ray through the head, so a head that
// faces the camera reads 0 anywhere in the image.
struct HeadAngles {
  double pitch = 0.0;
  double yaw = 0.0;
  double roll = 0.0;
};

// A face's pose: camera = rotation x face + translation, for a pinhole
// camera of `focal` pixels centred on the image (x right, y down, z
// forward; the face's x towards the subject's left, y down, z away from
// the camera). Only the translation's direction matters to the angles.
struct HeadFit {
  double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double translation[3] = {0, 0, 0};
  double focal = 1.0;
  Point2 centre;  // the optical axis in the image, pixels
};

// The pinhole camera whose vertical field of view spans the image height:
// its focal length in pixels.
double FocalFor(int imageHeight, float fov);

// The fitted rotation as the record's angles.
HeadAngles AnglesOf(const HeadFit& fit);

// A face's feature points of the 22-point layout, by position in
// PointLayout22, in one plane's units (image pixels, or the face seen from
// the front).
using FeaturePoints = std::array<Point2, MaxPointCount>;

// Which landmarks of a front end's own model place one feature point: the
// mean of the first `count` of `landmarks`. `Index` is the model's index
// type (68 landmarks fit a byte, a 468-point mesh does not).
template <typename Index>
struct PointSource {
  FeaturePointId id;
  uint8_t count;
  Index landmarks[6];
};

// The mean of the landmarks that place one feature point.
template <typename Points, typename Index>
Point2 MeanOf(const Points& points, const PointSource<Index>& source) {
  Point2 sum;
  for (int i = 0; i < source.count; ++i) {
    sum.x += points[source.landmarks[i]].x;
    sum.y += points[source.landmarks[i]].y;
  }
  return {sum.x / source.count, sum.y / source.count};
}

// True when a correspondence table lists every point of PointLayout22, in
// its order, so that entry i places feature point i.
template <typename Index, size_t N>
constexpr bool InLayoutOrder(const PointSource<Index> (&table)[N]) {
  if (N != MaxPointCount) return false;
  for (uint32_t i = 0; i < MaxPointCount; ++i) {
    if (table[i].id != PointLayout22[i]) return false;
  }
  return true;
}

// The eight anchor points' centroid and their root-mean-square distance
// from it: the head's position and apparent size.
struct FaceExtent {
  Point2 centre;
  double spread = 0.0;
};
FaceExtent MeasureAnchors(const FeaturePoints& points);

// One eye's lids on the face seen from the front: lower[i] faces upper[i].
struct EyeLids {
  Point2 upper[2];
  Point2 lower[2];
};

// The lids of one eye whose six landmarks `eye` lists as both front ends'
// contours do: the corners first and fourth, the upper lid second and
// third, the lower lid fifth and sixth (so 2-6 and 3-5 face each other).
template <typename Points, typename Index, size_t N>
EyeLids LidsOf(const Points& points, const std::array<Index, N>& eye) {
  static_assert(N == 6, "an eye contour has six landmarks");
  const auto at = [&](int i) {
    return Point2{points[eye[i]].x, points[eye[i]].y};
  };
  return {{at(1), at(2)}, {at(5), at(4)}};
}

// The openness that parameters 9 and 10 carry: the mean of the two lid
// pairs' gaps along the face's vertical (so that a lid point sliding
// sideways does not count as an opening) over the outer eye-corner
// distance, which on a small face is steadier than the eye's own width.
// 0 for coinciding corners.
double LidOpenness(const EyeLids& lids, const Point2& rightOuterCorner,
                   const Point2& leftOuterCorner);

// What a front end measured on one face.
struct FaceMeasures {
  FeaturePoints image;    // image pixels
  FeaturePoints frontal;  // the face seen from the front, any unit
  double openLeft = 0.0;  // LidOpenness of the subject's left eye
  double openRight = 0.0;
  HeadAngles angles;
};

// The whole frame: 22 points in the face's frame, eye openness in 9 (the
// subject's left eye, and so "MTEyeCloseL") and 10, the anchors' centroid
// in viewport pixels in 4 and 5, the head scale 2 tan(fov / 2) x spread /
// image height in 6 (so that the mapper's depth is the distance in units
// of the face's anchor spread), angles in 60-62.
toolkit::TrackerFrame ComposeFrame(const FaceMeasures& face,
                                   const ImageGeometry& geometry,
                                   int imageHeight);

}  // namespace kx::faces

#endif  // KX_FACES_FACE_FRAME_H_
