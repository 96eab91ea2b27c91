/* The binary-interface session: every call goes through the virtual table,
   exactly as a C host sees the object. */
#include "abi_session.h"

#include <math.h>
#include <string.h>

#include "session_data.h"

/* Returns the number of failures, 0 or 1, so that callers can add results up. Only a failure is
   logged. */
static int Check(FILE* log, int ok, const char* step, const char* what) {
  if (!ok) fprintf(log, "FAIL [%s] %s\n", step, what);
  return ok ? 0 : 1;
}

/* Figures of 0 (and the -1 of the reset depth) come out of exact arithmetic
   and must match exactly; others to within the session tolerance. */
static int Near(float got, float expected) {
  /* A negative zero equals 0 here and passes. A NaN fails on either path, since each comparison
     with it is false. */
  if (expected == 0.0f || expected == -1.0f) {
    return got == expected;
  }
  return fabsf(got - expected) <= KX_SESSION_TOLERANCE;
}

/* Puts the pose in the index order of a step's expected pose, so that fields can be compared in a
   loop and any padding in the struct stays out of the byte comparison. */
static void PoseFields(const AbiHeadPose* pose,
                       float fields[KX_POSE_FIELD_COUNT]) {
  fields[0] = pose->x;
  fields[1] = pose->y;
  fields[2] = pose->z;
  fields[3] = pose->pitch;
  fields[4] = pose->yaw;
  fields[5] = pose->roll;
}

static int CheckCatalogue(const AbiMapper* m, FILE* log) {
  const char* const* names = m->table->GetChannelNames(m);
  const int32_t* ids = m->table->GetChannelIds(m);
  int failed = 0;
  int i;
  failed += Check(log, m->table->GetNumChannels(m) == KX_SESSION_CHANNEL_COUNT,
                  "catalogue", "GetNumChannels is 18");
  failed += Check(log, names != NULL && ids != NULL, "catalogue",
                  "names and IDs are readable");
  /* The loop would read through a null array. The failures counted so far are still reported. */
  if (names == NULL || ids == NULL) return failed;
  for (i = 0; i < KX_SESSION_CHANNEL_COUNT; ++i) {
    if (names[i] == NULL || strcmp(names[i], SessionChannelNames[i]) != 0) {
      fprintf(log, "FAIL [catalogue] name %d is \"%s\", expected \"%s\"\n", i,
              names[i] ? names[i] : "(null)", SessionChannelNames[i]);
      ++failed;
    }
    if (ids[i] != SessionChannelIds[i]) {
      /* The casts to long make the arguments match %ld whatever type int32_t is on the platform. */
      fprintf(log, "FAIL [catalogue] ID %d is %ld, expected %ld\n", i,
              (long)ids[i], (long)SessionChannelIds[i]);
      ++failed;
    }
  }
  return failed;
}

/* Makes the one call a step describes. A step without a record passes null and size 0, which is
   how the session tries a missing packet. */
static int32_t RunStep(AbiMapper* m, const SessionStep* step) {
  const void* packet = NULL;
  uint32_t size = 0;
  if (step->record != KX_NO_RECORD) {
    packet = SessionRecords[step->record].bytes;
    size = SessionRecords[step->record].size;
  }
  switch (step->call) {
    case KX_CALL_START:
      return m->table->Start(m, packet, size, step->width, step->height,
                             step->fov);
    case KX_CALL_UPDATE:
      return m->table->Update(m, packet, size);
    case KX_CALL_RESET:
      m->table->Reset(m);
      /* The caller does not compare the result of a reset, so this value only fills the return. */
      return KX_SESSION_SUCCESS;
    case KX_CALL_GET_POSE_NULL:
      return m->table->GetHeadPose(m, NULL);
  }
  /* Reached only by a call value that none of the cases names. */
  return -1;
}

/* Checks weights and pose after a step in one of two ways: a step marked KX_OUTPUTS_KEPT must
   leave the values captured before the call, any other must produce the step's own figures. Each
   differing value counts as one failure, so a single step can add several. */
static int CheckOutputs(const AbiMapper* m, const SessionStep* step,
                        const float before[KX_SESSION_CHANNEL_COUNT],
                        const float poseBefore[KX_POSE_FIELD_COUNT],
                        FILE* log) {
  const float* weights = m->table->GetChannelWeights(m);
  AbiHeadPose pose;
  float poseNow[KX_POSE_FIELD_COUNT];
  int failed = 0;
  int i;
  failed += Check(log, m->table->GetHeadPose(m, &pose) == KX_SESSION_SUCCESS,
                  step->what, "GetHeadPose succeeds");
  PoseFields(&pose, poseNow);
  for (i = 0; i < KX_SESSION_CHANNEL_COUNT; ++i) {
    /* Kept values are compared by bytes, not with Near: a change smaller than the tolerance, or
       from 0 to -0, still counts as a change. */
    const int ok = step->outputs == KX_OUTPUTS_KEPT
                       ? memcmp(&weights[i], &before[i], sizeof(float)) == 0
                       : Near(weights[i], step->weights[i]);
    if (!ok) {
      fprintf(log, "FAIL [%s] weight %d (%s) is %.6f, expected %.6f\n",
              step->what, i, SessionChannelNames[i], (double)weights[i],
              (double)(step->outputs == KX_OUTPUTS_KEPT ? before[i]
                                                        : step->weights[i]));
      ++failed;
    }
  }
  for (i = 0; i < KX_POSE_FIELD_COUNT; ++i) {
    const int ok = step->outputs == KX_OUTPUTS_KEPT
                       ? memcmp(&poseNow[i], &poseBefore[i], sizeof(float)) == 0
                       : Near(poseNow[i], step->pose[i]);
    if (!ok) {
      fprintf(log, "FAIL [%s] pose field %d is %.6f, expected %.6f\n",
              step->what, i, (double)poseNow[i],
              (double)(step->outputs == KX_OUTPUTS_KEPT ? poseBefore[i]
                                                        : step->pose[i]));
      ++failed;
    }
  }
  return failed;
}

/* Runs the steps in table order on a single mapper, so each one starts from the state its
   predecessors left and reordering them changes what is tested. Returns the number of failed
   checks, 0 when all pass. */
int RunAbiSession(AbiNewFunction newMapper, AbiDeleteFunction deleteMapper,
                  FILE* log) {
  AbiMapper* m;
  const float* weights;
  int failed = 0;
  int s;

  failed += Check(log, newMapper(1) == NULL, "create",
                  "KX_IExpressionMapper_New(1) yields null");
  m = newMapper(0);
  failed += Check(log, m != NULL, "create",
                  "KX_IExpressionMapper_New(0) yields a mapper");
  if (m == NULL) return failed;
  failed += CheckCatalogue(m, log);
  /* Kept for the whole session: after each step the mapper must still return this address, so a
     host may fetch it once. */
  weights = m->table->GetChannelWeights(m);

  for (s = 0; s < KX_SESSION_STEP_COUNT; ++s) {
    const SessionStep* step = &SessionSteps[s];
    float before[KX_SESSION_CHANNEL_COUNT];
    float poseBefore[KX_POSE_FIELD_COUNT];
    AbiHeadPose pose;
    int32_t result;
    /* The values are copied because the pointer leads to the mapper's own storage. Comparing
       through it after the call would compare the new weights with themselves. */
    memcpy(before, m->table->GetChannelWeights(m), sizeof before);
    m->table->GetHeadPose(m, &pose);
    PoseFields(&pose, poseBefore);

    result = RunStep(m, step);
    if (step->call != KX_CALL_RESET && result != step->result) {
      fprintf(log, "FAIL [%s] result %ld, expected %ld\n", step->what,
              (long)result, (long)step->result);
      ++failed;
    }
    /* Runs even when the result code was wrong, so the log also shows what the call did to the
       outputs. */
    failed += CheckOutputs(m, step, before, poseBefore, log);
    failed += Check(log, m->table->GetChannelWeights(m) == weights, step->what,
                    "the weights pointer stays the same");
  }

  /* The catalogue is constant data: a second mapper reports the same
     pointers. */
  {
    AbiMapper* other = newMapper(0);
    failed += Check(log, other != NULL, "second mapper", "is created");
    if (other != NULL) {
      const AbiMapper* o = other;
      /* Compares addresses, not contents: equal strings in separate arrays would fail. */
      failed +=
          Check(log,
                o->table->GetChannelNames(o) == m->table->GetChannelNames(m) &&
                    o->table->GetChannelIds(o) == m->table->GetChannelIds(m),
                "second mapper", "shares the catalogue");
      /* Both mappers are alive here, so separate storage must have different addresses. After a
         delete the address could be reused and the comparison would prove nothing. */
      failed += Check(log, o->table->GetChannelWeights(o) != weights,
                      "second mapper", "has weights of its own");
      deleteMapper(other);
    }
  }
  deleteMapper(m);
  /* Deleting null has to be harmless. There is no result to check, so a failure would show only as
     a crash of the host. */
  deleteMapper(NULL);
  return failed;
}
