/*
 * The session every binary-interface host drives, with the results it must
 * read back. Plain C99 that also compiles as C++, so the C host and the C++
 * host share one copy.
 *
 * The expected figures follow from the mapping rules, not from a run of the
 * library:
 *   - a record equal to the neutral face: every displacement and both closure
 *     ratios are exactly 0, so all 18 weights are 0; the head is centred at
 *     scale 1 with the neutral angles, so the pose is (0, 0, -1, 0, 0, 0);
 *   - both eye measures at 0.6 of the neutral 1.0: closure ratios 0.4, eye
 *     opening -0.2, so "MTEyeClose", "MTEyeCloseR" and "MTEyeCloseL" are
 *     -3 * -0.2 = 0.6 (the eye measures' fixed-point step moves that by
 *     1.5e-4);
 *   - corners 112 and 113 each 0.4 face units inwards: mouth features
 *     (0, -0.4, 0, 0, 0, 0); the ten mouth weights are the blend of the
 *     distances to the ten prototypes, evaluated in double precision from the
 *     prototype and blend tables ("MTMouthOh" 1.1367, "MTMouthEh" -0.1998);
 *   - head scale 2, centred: z = -1 / 2, x = y = 0.
 */
#ifndef KX_TESTS_ABI_SESSION_DATA_H_
#define KX_TESTS_ABI_SESSION_DATA_H_

#include <stdint.h>

#include "abi_types.h"
#include "session_channels.h"
#include "session_records.h"

/* Viewport of every Start: the one the neutral face's head is centred in. */
#define KX_SESSION_WIDTH 640u
#define KX_SESSION_HEIGHT 480u
#define KX_SESSION_FOV 0.7854f

/* Largest difference from a quoted figure (four decimals, plus the
   fixed-point steps of the records); figures of 0 and -1 must be exact. */
#define KX_SESSION_TOLERANCE 5e-4f

/* Number of floats in the head pose, in copy-out order x y z pitch yaw roll. */
#define KX_POSE_FIELD_COUNT 6

typedef enum SessionCall {
  KX_CALL_START,
  KX_CALL_UPDATE,
  KX_CALL_RESET,
  /* GetHeadPose with a null pose: must refuse and write nothing. */
  KX_CALL_GET_POSE_NULL
} SessionCall;

typedef enum SessionOutputs {
  /* The weights and the pose must equal the step's figures. */
  KX_OUTPUTS_EXPECTED,
  /* The weights and the pose must be exactly those before the call. */
  KX_OUTPUTS_KEPT
} SessionOutputs;

/* Stands for a null packet where a step names its record. */
#define KX_NO_RECORD (-1)

typedef struct SessionStep {
  const char* what;
  SessionCall call;
  int record;      /* KX_REC_..., or KX_NO_RECORD */
  uint32_t width;  /* Start only */
  uint32_t height; /* Start only */
  float fov;       /* Start only */
  int32_t result;  /* expected result code (Reset has none) */
  SessionOutputs outputs;
  float weights[KX_SESSION_CHANNEL_COUNT];
  float pose[KX_POSE_FIELD_COUNT];
} SessionStep;

#define KX_VIEWPORT KX_SESSION_WIDTH, KX_SESSION_HEIGHT, KX_SESSION_FOV
#define KX_NO_VIEWPORT 0u, 0u, 0.0f
#define KX_ZERO_WEIGHTS \
  { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
#define KX_EYES_CLOSING_WEIGHTS \
  { 0.6f, 0.6f, 0.6f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
/* Mouth features (0, -0.4, 0, 0, 0, 0); weights 8 to 17. */
#define KX_MOUTH_NARROW_WEIGHTS                                            \
  {                                                                        \
    0, 0, 0, 0, 0, 0, 0, 0, -0.0776f, 0.1239f, 0.3257f, 1.1367f, -0.1998f, \
        -0.0034f, -0.0177f, 0.3086f, 0.3031f, 0.3044f                      \
  }
#define KX_RESET_POSE \
  { 0, 0, -1.0f, 0, 0, 0 }
#define KX_HEAD_SCALE_2_POSE \
  { 0, 0, -0.5f, 0, 0, 0 }

/* Runs in order on one mapper made by KX_IExpressionMapper_New(0). */
static const SessionStep SessionSteps[] = {
    {"Update before any Start", KX_CALL_UPDATE, KX_REC_NEUTRAL_22_V1,
     KX_NO_VIEWPORT, KX_SESSION_UNSUPPORTED, KX_OUTPUTS_EXPECTED,
     KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Start with width 0", KX_CALL_START, KX_REC_NEUTRAL_22_V1, 0u,
     KX_SESSION_HEIGHT, KX_SESSION_FOV, KX_SESSION_INVALID_ARGUMENT,
     KX_OUTPUTS_KEPT, KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Start with a negative fov", KX_CALL_START, KX_REC_NEUTRAL_22_V1,
     KX_SESSION_WIDTH, KX_SESSION_HEIGHT, -0.1f, KX_SESSION_INVALID_ARGUMENT,
     KX_OUTPUTS_KEPT, KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Start on the 22-point neutral face", KX_CALL_START, KX_REC_NEUTRAL_22_V1,
     KX_VIEWPORT, KX_SESSION_SUCCESS, KX_OUTPUTS_EXPECTED, KX_ZERO_WEIGHTS,
     KX_RESET_POSE},
    {"Update with the eyes closing", KX_CALL_UPDATE, KX_REC_EYES_CLOSING_22_V1,
     KX_NO_VIEWPORT, KX_SESSION_SUCCESS, KX_OUTPUTS_EXPECTED,
     KX_EYES_CLOSING_WEIGHTS, KX_RESET_POSE},
    {"Update with the mouth narrowed", KX_CALL_UPDATE,
     KX_REC_MOUTH_NARROW_22_V1, KX_NO_VIEWPORT, KX_SESSION_SUCCESS,
     KX_OUTPUTS_EXPECTED, KX_MOUTH_NARROW_WEIGHTS, KX_RESET_POSE},
    {"Update with a 3-byte record", KX_CALL_UPDATE, KX_REC_TRUNCATED_3_BYTES,
     KX_NO_VIEWPORT, KX_SESSION_INVALID_ARGUMENT, KX_OUTPUTS_KEPT,
     KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Update with a block ending past the record", KX_CALL_UPDATE,
     KX_REC_BLOCK_PAST_END_22_V1, KX_NO_VIEWPORT, KX_SESSION_INVALID_ARGUMENT,
     KX_OUTPUTS_KEPT, KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Update with a null packet", KX_CALL_UPDATE, KX_NO_RECORD, KX_NO_VIEWPORT,
     KX_SESSION_INVALID_ARGUMENT, KX_OUTPUTS_KEPT, KX_ZERO_WEIGHTS,
     KX_RESET_POSE},
    {"Update with 14 points after a 22-point Start", KX_CALL_UPDATE,
     KX_REC_NEUTRAL_14_V1, KX_NO_VIEWPORT, KX_SESSION_UNSUPPORTED,
     KX_OUTPUTS_KEPT, KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"GetHeadPose into a null pose", KX_CALL_GET_POSE_NULL, KX_NO_RECORD,
     KX_NO_VIEWPORT, KX_SESSION_INVALID_ARGUMENT, KX_OUTPUTS_KEPT,
     KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Update with head scale 2", KX_CALL_UPDATE, KX_REC_HEAD_SCALE_2_22_V1,
     KX_NO_VIEWPORT, KX_SESSION_SUCCESS, KX_OUTPUTS_EXPECTED, KX_ZERO_WEIGHTS,
     KX_HEAD_SCALE_2_POSE},
    {"Update with the eyes closing again", KX_CALL_UPDATE,
     KX_REC_EYES_CLOSING_22_V1, KX_NO_VIEWPORT, KX_SESSION_SUCCESS,
     KX_OUTPUTS_EXPECTED, KX_EYES_CLOSING_WEIGHTS, KX_RESET_POSE},
    {"Reset", KX_CALL_RESET, KX_NO_RECORD, KX_NO_VIEWPORT, KX_SESSION_SUCCESS,
     KX_OUTPUTS_EXPECTED, KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Update after Reset, without a new Start", KX_CALL_UPDATE,
     KX_REC_MOUTH_NARROW_22_V1, KX_NO_VIEWPORT, KX_SESSION_SUCCESS,
     KX_OUTPUTS_EXPECTED, KX_MOUTH_NARROW_WEIGHTS, KX_RESET_POSE},
    {"Start on the 14-point version-2 neutral face", KX_CALL_START,
     KX_REC_NEUTRAL_14_V2, KX_VIEWPORT, KX_SESSION_SUCCESS, KX_OUTPUTS_EXPECTED,
     KX_ZERO_WEIGHTS, KX_RESET_POSE},
    {"Update 14 points with the eyes closing", KX_CALL_UPDATE,
     KX_REC_EYES_CLOSING_14_V2, KX_NO_VIEWPORT, KX_SESSION_SUCCESS,
     KX_OUTPUTS_EXPECTED, KX_EYES_CLOSING_WEIGHTS, KX_RESET_POSE},
    {"Update 14 points with the mouth narrowed", KX_CALL_UPDATE,
     KX_REC_MOUTH_NARROW_14_V2, KX_NO_VIEWPORT, KX_SESSION_SUCCESS,
     KX_OUTPUTS_EXPECTED, KX_MOUTH_NARROW_WEIGHTS, KX_RESET_POSE},
    {"Update with 22 points after a 14-point Start", KX_CALL_UPDATE,
     KX_REC_NEUTRAL_22_V1, KX_NO_VIEWPORT, KX_SESSION_UNSUPPORTED,
     KX_OUTPUTS_KEPT, KX_ZERO_WEIGHTS, KX_RESET_POSE},
};

#define KX_SESSION_STEP_COUNT \
  ((int)(sizeof SessionSteps / sizeof SessionSteps[0]))

#endif /* KX_TESTS_ABI_SESSION_DATA_H_ */
