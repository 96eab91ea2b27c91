/*
 * kx-expression-mapper: turns a face tracker's per-frame record into 18 rig
 * channel weights and a six-value head pose.
 *
 * This is the library's only public header. It is self-contained (it needs
 * <stddef.h> and <stdint.h> only) and compiles as C89/C99, C++11 and later.
 *
 * Lifecycle, the same from every language:
 *   1. KX_IExpressionMapper_New(0) creates a mapper (null on failure).
 *   2. Start() with the first tracker record, the user's neutral face, and the
 *      camera's viewport. It calibrates the mapper on that face.
 *   3. Update() with every further record; after each successful call read the
 *      weights (GetChannelWeights) and the pose (GetHeadPose).
 *   4. KX_IExpressionMapper_Delete() releases the mapper.
 *
 * Threads: everything runs synchronously inside the call. One mapper must not
 * be used from two threads at once; separate mappers share nothing but
 * constant tables, so each thread may drive its own.
 *
 * Memory: the mapper allocates only when it is created. It never keeps a
 * pointer to a record after the call that received it.
 */
#ifndef KX_IEXPRESSIONMAPPER_H_
#define KX_IEXPRESSIONMAPPER_H_

#include <stddef.h>
#include <stdint.h>

/* Semantic version of the library; the build reads these three lines. */
#define KX_EXPRESSION_MAPPER_VERSION_MAJOR 1
#define KX_EXPRESSION_MAPPER_VERSION_MINOR 0
#define KX_EXPRESSION_MAPPER_VERSION_PATCH 0

/*
 * KX_API marks the exported names. On Windows the library's own build defines
 * KX_BUILDING_LIBRARY and exports; hosts import. A static library's build
 * and its hosts define KX_STATIC (CMake's kx::expression_mapper does), and
 * neither exports nor imports. Elsewhere the names get default visibility
 * while the rest of the library stays hidden.
 */
#if defined(_WIN32)
#if defined(KX_STATIC)
#define KX_API
#elif defined(KX_BUILDING_LIBRARY)
#define KX_API __declspec(dllexport)
#else
#define KX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KX_API __attribute__((visibility("default")))
#else
#define KX_API
#endif

/*
 * Result codes of Start, Update and GetHeadPose (the functions return them as
 * int32_t). The value 1 is never used.
 */
enum KX_ResultCode {
  /* The call succeeded. */
  KX_RESULT_SUCCESS = 0,
  /* An argument is invalid, or the record is too short or its point block is
     malformed. */
  KX_RESULT_INVALID_ARGUMENT = 2,
  /* No usable calibration: no Start has yet produced a normalization scale
     for the recorded point layout. */
  KX_RESULT_NOT_CALIBRATED = 3,
  /* The record is not supported or does not match the calibration: unknown
     record version, a point count other than 14 or 22, a point count that
     differs from the neutral record's, or a neutral record whose anchor
     points all coincide. */
  KX_RESULT_UNSUPPORTED = 4
};

/* Number of channels in the catalogue; GetNumChannels always returns it. */
#define KX_CHANNEL_COUNT 18

/*
 * Head pose, as GetHeadPose copies it out. Translation in depth units (a head
 * at tracker scale 1 is at distance 1; the camera looks down -z), angles in
 * radians relative to the neutral record. Reset value: (0, 0, -1, 0, 0, 0).
 *
 *   the image                             from the side
 *   +---------------------------+
 *   |            -y             |         subject         camera
 *   |    -x <----+----> +x      |           O  <----------  [o]
 *   |            v +y           |         z = -1           z = 0
 *   +---------------------------+         (z = -0.5: twice as near)
 *
 * x and y are the head's offset from the image centre at its depth, where
 * the image height spans 2 |z| tan(fov / 2). Positive angles, as the
 * subject moves: pitch turns the face down (chin to chest); yaw turns the
 * subject to their own right (the image's left); roll tilts the top of the
 * head to the subject's left (clockwise in the image). Pitch and yaw include
 * the head's direction from the optical axis. docs/avatar.md has the
 * details.
 */
typedef struct KX_HeadPose {
  float x;     /* horizontal translation; grows to the image's right */
  float y;     /* vertical translation; grows towards the image's bottom */
  float z;     /* depth: -1 / head scale; nearer 0 as the head comes closer */
  float pitch; /* rotation about the horizontal axis; > 0: face turns down */
  float yaw;   /* rotation about the vertical axis; > 0: to their right */
  float roll;  /* rotation about the viewing axis; > 0: clockwise in image */
} KX_HeadPose;

#ifdef __cplusplus

/*
 * The mapper as C++ hosts see it: an abstract interface whose eight
 * operations sit in this slot order in its virtual table. Objects are
 * created by KX_IExpressionMapper_New and released only by
 * KX_IExpressionMapper_Delete; the destructor is protected so that a host
 * cannot delete a mapper by other means.
 */
class KX_API KX_IExpressionMapper {
 public:
  /* Slot 0. Sets the 18 weights to 0 and the pose to (0, 0, -1, 0, 0, 0).
     The viewport and the calibration stay, so Update works right after it. */
  virtual void Reset() = 0;

  /* Slot 1. Calibrates the mapper on a neutral-face record.
     packet, size: the tracker record; size bytes from packet must be
       readable. It is read during the call only.
     width, height: the viewport in pixels. fov: the vertical field of view
       in radians, 0 or more.
     Returns:
       KX_RESULT_SUCCESS: calibrated; the weights (all 0) and the pose of the
         neutral face are readable.
       KX_RESULT_INVALID_ARGUMENT: width or height is 0, or fov is negative,
         NaN or infinite. Nothing has changed.
         Also for a null packet, a record too short or with a malformed
         point block; then, as for the two codes below, the new viewport has
         already been stored and the previous calibration may be partly
         replaced: call Start again with a good record.
       KX_RESULT_NOT_CALIBRATED, KX_RESULT_UNSUPPORTED: see KX_ResultCode.
     On any failure the weights and the pose keep their previous values. */
  virtual int32_t Start(const void* packet, uint32_t size, uint32_t width,
                        uint32_t height, float fov) = 0;

  /* Slot 2. Measures a record against the neutral face and rewrites all 18
     weights and the pose.
     Returns KX_RESULT_SUCCESS, or a code of KX_ResultCode for a null or
     malformed packet, a missing calibration (including an Update before any
     Start: KX_RESULT_UNSUPPORTED) or a point count other than the neutral
     record's. A refused record changes no output: the host keeps reading the
     results of the last successful frame. */
  virtual int32_t Update(const void* packet, uint32_t size) = 0;

  /* Slot 3. Always KX_CHANNEL_COUNT (18). */
  virtual int32_t GetNumChannels() const = 0;

  /* Slot 4. The 18 channel names ("MTEyeClose" ... "MTMouthPullR"),
     NUL-terminated ASCII, in catalogue order. Constant data, valid while the
     library is loaded, the same for every mapper. */
  virtual const char* const* GetChannelNames() const = 0;

  /* Slot 5. The 18 channel IDs in catalogue order (index + 1, except that
     index 16 carries 18 and index 17 carries 17). Lifetime as for the
     names. */
  virtual const int32_t* GetChannelIds() const = 0;

  /* Slot 6. The mapper's 18 weights in catalogue order. The pointer is the
     same for the mapper's whole life and becomes invalid when it is
     deleted; the values change with every Reset and every successful Start
     or Update. Weights are not all limited to 0..1. */
  virtual const float* GetChannelWeights() const = 0;

  /* Slot 7. Copies the pose of the last successful frame (or the reset
     value) into *pose and returns KX_RESULT_SUCCESS. A null pose gives
     KX_RESULT_INVALID_ARGUMENT and writes nothing. */
  virtual int32_t GetHeadPose(KX_HeadPose* pose) const = 0;

 protected:
  ~KX_IExpressionMapper() {}
};

#else
/* In C the mapper is an opaque handle. */
typedef struct KX_IExpressionMapper KX_IExpressionMapper;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a mapper. The argument must be 0; any other value, a failed
   allocation or any failure during construction yields null. */
KX_API KX_IExpressionMapper* KX_IExpressionMapper_New(long reserved);

/* Releases a mapper made by KX_IExpressionMapper_New. Null does nothing. */
KX_API void KX_IExpressionMapper_Delete(KX_IExpressionMapper* mapper);

/*
 * The eight operations as plain functions, for hosts that cannot call a C++
 * virtual interface (C, C#, Rust, Python ctypes). Each takes the handle first
 * and behaves exactly as the operation of the same name, with the same result
 * codes and pointer lifetimes. A null handle gives KX_RESULT_INVALID_ARGUMENT
 * where there is a result code, null or 0 where there is another result, and
 * does nothing else.
 */
KX_API void KX_IExpressionMapper_Reset(KX_IExpressionMapper* mapper);
KX_API int32_t KX_IExpressionMapper_Start(KX_IExpressionMapper* mapper,
                                          const void* packet, uint32_t size,
                                          uint32_t width, uint32_t height,
                                          float fov);
KX_API int32_t KX_IExpressionMapper_Update(KX_IExpressionMapper* mapper,
                                           const void* packet, uint32_t size);
KX_API int32_t
KX_IExpressionMapper_GetNumChannels(const KX_IExpressionMapper* mapper);
KX_API const char* const* KX_IExpressionMapper_GetChannelNames(
    const KX_IExpressionMapper* mapper);
KX_API const int32_t* KX_IExpressionMapper_GetChannelIds(
    const KX_IExpressionMapper* mapper);
KX_API const float* KX_IExpressionMapper_GetChannelWeights(
    const KX_IExpressionMapper* mapper);
KX_API int32_t KX_IExpressionMapper_GetHeadPose(
    const KX_IExpressionMapper* mapper, KX_HeadPose* pose);

/* A constant English sentence for a result code, and one for codes the
   library does not know. Never null; valid while the library is loaded. */
KX_API const char* KX_ResultCodeMessage(int code);

#ifdef __cplusplus
}
#endif

#endif /* KX_IEXPRESSIONMAPPER_H_ */
