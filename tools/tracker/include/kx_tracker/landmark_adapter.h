// Turns the 68 landmarks of the face-landmark detector, found in one image,
// into a 22-point tracker frame: which landmark feeds which feature point,
// the eye openness measures, the head's image position and scale, and its
// three angles from a fit of a generic 3D face. docs/tracker.md explains
// every choice and the units.
#ifndef KX_TRACKER_LANDMARK_ADAPTER_H_
#define KX_TRACKER_LANDMARK_ADAPTER_H_

#include <array>
#include <cstdint>
#include <iterator>

#include "kx_faces/face_frame.h"
#include "kx_toolkit/record_writer.h"
#include "tracking/record_layout.h"

namespace kx::tracker {

// The face rules every front end shares, which this one builds on.
using faces::AnglesOf;
using faces::ComposeFrame;
using faces::DefaultFov;
using faces::Distance;
using faces::FaceExtent;
using faces::FaceMeasures;
using faces::FeaturePoints;
using faces::FocalFor;
using faces::GeometryFor;
using faces::HeadAngles;
using faces::HeadFit;
using faces::ImageGeometry;
using faces::InLayoutOrder;
using faces::LidOpenness;
using faces::LidsOf;
using faces::MeanOf;
using faces::MeasureAnchors;
using faces::Point2;
using faces::PointSource;
using faces::PointUnitsPerSpread;

// Landmarks of the 68-point layout (iBUG numbering): jaw 0-16, brows 17-26,
// nose 27-35, eyes 36-47, outer lips 48-59, inner lips 60-67. Of each
// pair of sides, the lower-numbered landmarks (17-21, 36-41, the corner 48)
// lie on the image's left: the subject's right, for a camera that does not
// mirror.
constexpr int LandmarkCount = 68;

// One face's landmarks in image pixels (x right, y down, the centre of the
// top-left pixel at 0, 0).
using Landmarks = std::array<Point2, LandmarkCount>;

// The landmarks whose mean places one feature point.
using LandmarkSource = PointSource<uint8_t>;

// Where each feature point of the 22-point layout comes from, in layout
// order; docs/tracker.md gives the reason for each row.
constexpr LandmarkSource Correspondence[] = {
    {100, 6, {36, 37, 38, 39, 40, 41}},  // subject's right eye centre
    {101, 6, {42, 43, 44, 45, 46, 47}},  // subject's left eye centre
    {106, 1, {27}},                      // top of the nose bridge
    {109, 1, {30}},                      // nose tip
    {110, 1, {62}},                      // upper inner lip, centre
    {111, 1, {66}},                      // lower inner lip, centre
    {112, 1, {48}},                      // mouth corner, subject's right
    {113, 1, {54}},                      // mouth corner, subject's left
    {114, 1, {36}},                      // right eye, outer corner
    {115, 1, {45}},                      // left eye, outer corner
    {116, 1, {39}},                      // right eye, inner corner
    {117, 1, {42}},                      // left eye, inner corner
    {118, 1, {61}},                      // upper inner lip, right of centre
    {119, 1, {63}},                      // upper inner lip, left of centre
    {120, 1, {67}},                      // lower inner lip, right of centre
    {121, 1, {65}},                      // lower inner lip, left of centre
    {126, 1, {19}},                      // right brow, its highest point
    {127, 1, {24}},                      // left brow, its highest point
    {128, 1, {31}},                      // right wing of the nose
    {129, 1, {35}},                      // left wing of the nose
    {103, 1, {21}},                      // right brow, inner end
    {104, 1, {22}},                      // left brow, inner end
};
static_assert(InLayoutOrder(Correspondence),
              "Correspondence lists the points in layout order");

// The six landmarks of one eye in the order the aspect ratio reads them:
// the two corners first and fourth, the upper lid second and third, the
// lower lid fifth and sixth (so 2-6 and 3-5 face each other).
using EyeContour = std::array<uint8_t, 6>;
// Feeds track parameter 9, and so "MTEyeCloseL": the subject's left eye.
constexpr EyeContour LeftEye = {42, 43, 44, 45, 46, 47};
// Feeds track parameter 10, and so "MTEyeCloseR": the subject's right eye.
constexpr EyeContour RightEye = {36, 37, 38, 39, 40, 41};

// Where each landmark sits on a generic adult head, in millimetres, by
// landmark: x towards the subject's left (the image's right), y down, z
// away from the camera, the inner eye corners at z = 0. The head pose is
// fitted to the rigid ones (PoseLandmarks); every landmark's z is the depth
// at which the frontal landmarks place it (docs/tracker.md).
struct FacePoint3 {
  double x, y, z;
};
constexpr FacePoint3 GenericFace[] = {
    // Jaw, ear to ear through the chin: the half ellipse x = -70 cos a,
    // y = 5 + 115 sin a, z = 60 (1 - sin a) - 5, a = pi i / 16, to 0.1 mm.
    {-70.0, 5.0, 55.0},
    {-68.7, 27.4, 43.3},
    {-64.7, 49.0, 32.0},
    {-58.2, 68.9, 21.7},
    {-49.5, 86.3, 12.6},
    {-38.9, 100.6, 5.1},
    {-26.8, 111.2, -0.4},
    {-13.7, 117.8, -3.8},
    {0.0, 120.0, -5.0},
    {13.7, 117.8, -3.8},
    {26.8, 111.2, -0.4},
    {38.9, 100.6, 5.1},
    {49.5, 86.3, 12.6},
    {58.2, 68.9, 21.7},
    {64.7, 49.0, 32.0},
    {68.7, 27.4, 43.3},
    {70.0, 5.0, 55.0},
    // Brows, the subject's right (17-21) then left (22-26).
    {-55, -20, 20},
    {-45, -27, 12},
    {-33, -30, 6},
    {-22, -28, 2},
    {-12, -24, 0},
    {12, -24, 0},
    {22, -28, 2},
    {33, -30, 6},
    {45, -27, 12},
    {55, -20, 20},
    // Nose: the bridge from its top to the tip (27-30), then the base from
    // the right wing through the point below the tip to the left wing.
    {0, -8, -12},
    {0, 5, -18},
    {0, 20, -25},
    {0, 38, -32},
    {-14, 46, -12},
    {-7, 49, -15},
    {0, 50, -17},
    {7, 49, -15},
    {14, 46, -12},
    // Eyes 29 mm wide and 10 mm open: outer corner, upper lid, inner
    // corner, lower lid; the right eye (36-41), then the left (42-47).
    {-45, 0, 18},
    {-36, -5, 10},
    {-25, -5, 5},
    {-16, 0, 0},
    {-25, 5, 5},
    {-36, 5, 10},
    {16, 0, 0},
    {25, -5, 5},
    {36, -5, 10},
    {45, 0, 18},
    {36, 5, 10},
    {25, 5, 5},
    // Outer lips from the right corner, upper lip first.
    {-25, 75, -5},
    {-16, 70, -12},
    {-7, 67, -16},
    {0, 68, -17},
    {7, 67, -16},
    {16, 70, -12},
    {25, 75, -5},
    {16, 82, -10},
    {7, 85, -14},
    {0, 86, -15},
    {-7, 85, -14},
    {-16, 82, -10},
    // Inner lips, 2 mm apart, from the right corner.
    {-21, 75, -6},
    {-8, 74, -13},
    {0, 74, -14},
    {8, 74, -13},
    {21, 75, -6},
    {8, 76, -13},
    {0, 76, -14},
    {-8, 76, -13},
};
static_assert(std::size(GenericFace) == LandmarkCount);

// The landmarks the head pose is fitted to: eye corners, nose and the ends
// of the jaw line beside the ears, which expressions leave in place (no
// brows, lips, lids or the moving jaw). The two by the ears lie 55 mm
// behind the eye corners and so tell a nod most clearly: with them a nod's
// error is about half what the nose and eyes alone give (docs/tracker.md).
constexpr uint8_t PoseLandmarks[] = {0,  16, 27, 28, 29, 30, 31, 32,
                                     33, 34, 35, 36, 39, 42, 45};

// (|p2 - p6| + |p3 - p5|) / (2 |p1 - p4|): about 0.3 for an open eye, near
// 0 for a closed one, whatever the face's size. 0 for coinciding corners.
double EyeAspectRatio(const Landmarks& points, const EyeContour& eye);

// The openness that parameters 9 and 10 carry, measured on frontal
// landmarks: the mean of the two lid pairs' vertical gaps (2-6 and 3-5)
// over the outer eye-corner distance (36-45), which on a small face is
// steadier than the eye's own width. About 0.11 for the generic face's
// open eye, 0 closed; 0 for coinciding corners.
double EyeOpenness(const Landmarks& frontal, const EyeContour& eye);

// Fits the generic face's PoseLandmarks with a pinhole camera of the given
// vertical field of view centred on the image. Throws std::runtime_error
// when the fit fails.
HeadFit FitHead(const Landmarks& points, int imageWidth, int imageHeight,
                float fov);

// FitHead and AnglesOf in one.
HeadAngles EstimateHeadAngles(const Landmarks& points, int imageWidth,
                              int imageHeight, float fov);

// The landmarks as the face would show them seen from the front, in the
// generic face's millimetres (x towards the subject's left, y down): each
// one where its camera ray meets the face's plane at its GenericFace depth,
// then turned and moved back by the inverse of the fitted pose. Throws
// std::runtime_error when a ray meets that plane at less than
// MinFrontalisingCosine (a face seen nearly edge-on).
Landmarks Frontalise(const Landmarks& points, const HeadFit& fit);

// Cosine of the smallest angle between a landmark's camera ray and the
// face's plane that Frontalise accepts: about 10 degrees, beyond which
// a tenth of a pixel moves a point by several millimetres.
constexpr double MinFrontalisingCosine = 0.17;

// The eight anchor landmarks' centroid and their root-mean-square distance
// from it, in image pixels: the head's position and apparent size.
FaceExtent MeasureFace(const Landmarks& points);

// Each feature point where its Correspondence row places it.
FeaturePoints FeaturePointsOf(const Landmarks& points);

// The whole frame (ComposeFrame): the points and the eye openness measured
// on the frontalised landmarks, position and scale on the image's, the
// angles of FitHead.
toolkit::TrackerFrame AdaptLandmarks(const Landmarks& points,
                                     const ImageGeometry& geometry,
                                     int imageWidth, int imageHeight);

}  // namespace kx::tracker

#endif  // KX_TRACKER_LANDMARK_ADAPTER_H_
