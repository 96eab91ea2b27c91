// Turns the 468 landmarks of the browser's face mesh, found in one image,
// into a 22-point tracker frame by the rules the landmark adapter follows
// (face_frame.h): the same feature-point meanings, the face's own frame,
// the lid openness, the head's position, scale and angles. The mesh gives
// each landmark a depth, so the head's rotation comes from the mesh itself
// and the face is seen from the front by turning the mesh back.
// docs/tracker.md gives the correspondence and its reasons.
#ifndef KX_FACES_MESH_ADAPTER_H_
#define KX_FACES_MESH_ADAPTER_H_

#include <array>
#include <cstdint>
#include <iterator>

#include "kx_faces/face_frame.h"
#include "kx_toolkit/record_writer.h"
#include "tracking/record_layout.h"

namespace kx::faces {

// Landmarks of the face mesh; a model that also places the irises gives
// ten more after these, which the adapter does not read.
constexpr int MeshLandmarkCount = 468;

// A mesh landmark in image pixels (x right, y down, the centre of the
// top-left pixel at 0, 0) and its depth in the same pixels, growing away
// from the camera.
struct Point3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};
using MeshLandmarks = std::array<Point3, MeshLandmarkCount>;

// The landmarks as the mesh model gives them, `count` of (x, y, z): x and
// y as fractions of the image's width and height from its top-left
// corner, z in fractions of its width. Reads the first MeshLandmarkCount;
// throws std::invalid_argument for fewer.
MeshLandmarks MeshFromNormalised(const float* xyz, int count, int imageWidth,
                                 int imageHeight);

// The mesh landmarks whose mean places one feature point.
using MeshSource = PointSource<uint16_t>;

// Where each feature point of the 22-point layout comes from, in layout
// order; docs/tracker.md gives the reason for each row.
constexpr MeshSource MeshCorrespondence[] = {
    {100, 6, {33, 160, 158, 133, 153, 144}},   // subject's right eye centre
    {101, 6, {362, 385, 387, 263, 373, 380}},  // subject's left eye centre
    {106, 1, {168}},                           // top of the nose bridge
    {109, 1, {1}},                             // nose tip
    {110, 1, {13}},                            // upper inner lip, centre
    {111, 1, {14}},                            // lower inner lip, centre
    {112, 1, {78}},                            // mouth corner, subject's right
    {113, 1, {308}},                           // mouth corner, subject's left
    {114, 1, {33}},                            // right eye, outer corner
    {115, 1, {263}},                           // left eye, outer corner
    {116, 1, {133}},                           // right eye, inner corner
    {117, 1, {362}},                           // left eye, inner corner
    {118, 1, {81}},   // upper inner lip, right of centre
    {119, 1, {311}},  // upper inner lip, left of centre
    {120, 1, {178}},  // lower inner lip, right of centre
    {121, 1, {402}},  // lower inner lip, left of centre
    {126, 1, {105}},  // right brow, its highest point
    {127, 1, {334}},  // left brow, its highest point
    {128, 1, {98}},   // right wing of the nose
    {129, 1, {327}},  // left wing of the nose
    {103, 1, {107}},  // right brow, inner end
    {104, 1, {336}},  // left brow, inner end
};
static_assert(InLayoutOrder(MeshCorrespondence),
              "MeshCorrespondence lists the points in layout order");

// One eye in the order the landmark adapter's EyeContour reads it: the
// corners first and fourth, the upper lid second and third, the lower lid
// fifth and sixth, so that 2-6 and 3-5 face each other.
using MeshEyeContour = std::array<uint16_t, 6>;
// Feeds track parameter 9, and so "MTEyeCloseL": the subject's left eye.
constexpr MeshEyeContour MeshLeftEye = {362, 385, 387, 263, 373, 380};
// Feeds track parameter 10, and so "MTEyeCloseR": the subject's right eye.
constexpr MeshEyeContour MeshRightEye = {33, 160, 158, 133, 153, 144};

// The face's axes, from landmarks that expressions leave in place: x along
// the outer eye corners (the eye line, towards the subject's left), y from
// the middle of the forehead to the point below the nose, made square to x.
constexpr uint16_t MeshEyeLine[2] = {33, 263};
constexpr uint16_t MeshFaceVertical[2] = {10, 2};

// The face's rotation from the mesh's axes and the direction of the camera
// ray through its anchors, for a pinhole camera of the given vertical field
// of view centred on the image. Throws std::runtime_error for a mesh whose
// axes are degenerate.
HeadFit FitMeshHead(const MeshLandmarks& mesh, int imageWidth, int imageHeight,
                    float fov);

// The mesh turned back by the fitted rotation: the face seen from the
// front, in image pixels about the mesh's mean (x towards the subject's
// left, y down).
std::array<Point2, MeshLandmarkCount> FrontaliseMesh(const MeshLandmarks& mesh,
                                                     const HeadFit& fit);

// The whole frame (ComposeFrame): points and lid openness on the
// frontalised mesh, position and scale on the image's landmarks, the angles
// of FitMeshHead.
toolkit::TrackerFrame AdaptMesh(const MeshLandmarks& mesh,
                                const ImageGeometry& geometry, int imageWidth,
                                int imageHeight);

}  // namespace kx::faces

#endif  // KX_FACES_MESH_ADAPTER_H_
