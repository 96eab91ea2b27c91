/*
 * The flat C functions, compiled as C and linked like any C host: a session
 * driven through them, the null handle, and the result messages.
 *   kx_c_api_test path/to/KX_IExpressionMapper.h
 * The header path lets the test find every result code the header declares,
 * so a code added there without a message fails here.
 */
#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KX_IExpressionMapper.h"
#include "abi_session.h"
#include "session_data.h"

/* Shared by all the tests. A failed check adds one and the run goes on, so a single run reports as
   many faults as it can; main turns a non-zero count into the exit status. */
static int failures = 0;

static void Check(int ok, const char* group, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAIL [%s] %s\n", group, what);
    ++failures;
  }
}

/* Figures of 0 and the -1 of the reset depth come out of exact arithmetic;
   the others carry the session's tolerance. */
static int Near(float got, float expected) {
  if (expected == 0.0f || expected == -1.0f) return got == expected;
  /* Subtracting in double adds no float rounding to the difference. A NaN fails here and in the
     exact case above, since both comparisons are then false. */
  return fabs((double)got - (double)expected) <= KX_SESSION_TOLERANCE;
}

/* Flattens the named fields into the order of SessionStep's pose array, so the pose can be checked
   by index like the weights. */
static void PoseFields(const KX_HeadPose* pose,
                       float fields[KX_POSE_FIELD_COUNT]) {
  fields[0] = pose->x;
  fields[1] = pose->y;
  fields[2] = pose->z;
  fields[3] = pose->pitch;
  fields[4] = pose->yaw;
  fields[5] = pose->roll;
}

static void CheckCatalogue(const KX_IExpressionMapper* mapper) {
  const char* const* names = KX_IExpressionMapper_GetChannelNames(mapper);
  const int32_t* ids = KX_IExpressionMapper_GetChannelIds(mapper);
  int i;
  Check(KX_IExpressionMapper_GetNumChannels(mapper) == KX_CHANNEL_COUNT,
        "catalogue", "GetNumChannels is 18");
  Check(names != NULL && ids != NULL, "catalogue", "names and IDs readable");
  /* Check only records a failure and returns, so the loop needs its own guard against null arrays. */
  if (names == NULL || ids == NULL) return;
  for (i = 0; i < KX_CHANNEL_COUNT; ++i) {
    /* The null test has to come first, because strcmp may not be given a null name. */
    if (names[i] == NULL || strcmp(names[i], SessionChannelNames[i]) != 0 ||
        ids[i] != SessionChannelIds[i]) {
      fprintf(stderr,
              "FAIL [catalogue] entry %d is \"%s\" %ld, expected "
              "\"%s\" %ld\n",
              i, names[i] ? names[i] : "(null)", (long)ids[i],
              SessionChannelNames[i], (long)SessionChannelIds[i]);
      ++failures;
    }
  }
}

/* Turns one table row into one call. A row with KX_NO_RECORD keeps the null packet and size 0,
   which is how the null-packet refusal is driven; any other record value is used as an index into
   SessionRecords. */
static int32_t RunStep(KX_IExpressionMapper* mapper, const SessionStep* step) {
  const void* packet = NULL;
  uint32_t size = 0;
  if (step->record != KX_NO_RECORD) {
    packet = SessionRecords[step->record].bytes;
    size = SessionRecords[step->record].size;
  }
  switch (step->call) {
    case KX_CALL_START:
      return KX_IExpressionMapper_Start(mapper, packet, size, step->width,
                                        step->height, step->fov);
    case KX_CALL_UPDATE:
      return KX_IExpressionMapper_Update(mapper, packet, size);
    case KX_CALL_RESET:
      KX_IExpressionMapper_Reset(mapper);
      /* Reset returns nothing, so this value only fills the return; TestSession does not compare
         the result for this call. */
      return KX_RESULT_SUCCESS;
    case KX_CALL_GET_POSE_NULL:
      return KX_IExpressionMapper_GetHeadPose(mapper, NULL);
  }
  /* Matches none of the result codes in the session, so a call kind without a case shows up as a
     wrong result. */
  return -1;
}

/* After each step the outputs are either the step's figures or, for a
   refused call, bit for bit those from before it. */
static void CheckOutputs(const KX_IExpressionMapper* mapper,
                         const SessionStep* step,
                         const float before[KX_CHANNEL_COUNT],
                         const float poseBefore[KX_POSE_FIELD_COUNT]) {
  const float* weights = KX_IExpressionMapper_GetChannelWeights(mapper);
  const int kept = step->outputs == KX_OUTPUTS_KEPT;
  KX_HeadPose pose;
  float poseNow[KX_POSE_FIELD_COUNT];
  int i;
  /* Runs after refused steps too: reading the pose must succeed whatever the step itself returned. */
  Check(KX_IExpressionMapper_GetHeadPose(mapper, &pose) == KX_RESULT_SUCCESS,
        step->what, "GetHeadPose succeeds");
  PoseFields(&pose, poseNow);
  for (i = 0; i < KX_CHANNEL_COUNT; ++i) {
    /* For a kept step the row's own figures are ignored. "Update with a 3-byte record" lists zero
       weights, yet weight 11 must still be the value of about 1.1367 left by the mouth step before
       it. */
    const float expected = kept ? before[i] : step->weights[i];
    /* Bytes are compared for kept outputs because == would treat 0 and -0 as equal and a NaN as
       changed. Fresh figures go through Near: for an expected 0.6, a weight of 0.6002 passes and
       0.601 fails. */
    const int ok = kept ? memcmp(&weights[i], &before[i], sizeof(float)) == 0
                        : Near(weights[i], expected);
    if (!ok) {
      fprintf(stderr, "FAIL [%s] weight %d (%s) is %.6f, expected %.6f\n",
              step->what, i, SessionChannelNames[i], (double)weights[i],
              (double)expected);
      ++failures;
    }
  }
  for (i = 0; i < KX_POSE_FIELD_COUNT; ++i) {
    const float expected = kept ? poseBefore[i] : step->pose[i];
    const int ok = kept
                       ? memcmp(&poseNow[i], &poseBefore[i], sizeof(float)) == 0
                       : Near(poseNow[i], expected);
    if (!ok) {
      fprintf(stderr, "FAIL [%s] pose field %d is %.6f, expected %.6f\n",
              step->what, i, (double)poseNow[i], (double)expected);
      ++failures;
    }
  }
}

/* The whole shared session, every call through the flat functions. */
static void TestSession(void) {
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  const float* weights;
  int s;
  Check(mapper != NULL, "session", "KX_IExpressionMapper_New(0) is a mapper");
  if (mapper == NULL) return;
  CheckCatalogue(mapper);
  /* Fetched once, before any step, and compared after each one, so a host may keep the pointer
     across Start, Update and Reset. */
  weights = KX_IExpressionMapper_GetChannelWeights(mapper);
  for (s = 0; s < KX_SESSION_STEP_COUNT; ++s) {
    const SessionStep* step = &SessionSteps[s];
    float before[KX_CHANNEL_COUNT];
    float poseBefore[KX_POSE_FIELD_COUNT];
    KX_HeadPose pose;
    int32_t result;
    /* The values have to be copied: the pointer stays the same while the steps change what it
       points to, so comparing through it later would compare the weights with themselves. */
    memcpy(before, KX_IExpressionMapper_GetChannelWeights(mapper),
           sizeof before);
    KX_IExpressionMapper_GetHeadPose(mapper, &pose);
    PoseFields(&pose, poseBefore);
    result = RunStep(mapper, step);
    if (step->call != KX_CALL_RESET && result != step->result) {
      fprintf(stderr, "FAIL [%s] result %ld, expected %ld\n", step->what,
              (long)result, (long)step->result);
      ++failures;
    }
    CheckOutputs(mapper, step, before, poseBefore);
    Check(KX_IExpressionMapper_GetChannelWeights(mapper) == weights, step->what,
          "the weights pointer stays the same");
  }
  KX_IExpressionMapper_Delete(mapper);
}

/* The flat functions reach the very object behind the handle: they hand out
   the pointers its operations hand out and see the state they leave. */
static void TestSameObject(void) {
  KX_IExpressionMapper* mapper = KX_IExpressionMapper_New(0);
  /* Reads the handle as a plain object whose first member is the table pointer. A null handle only
     becomes a null pointer here; nothing is read through it until after the check below. */
  const AbiMapper* object = (const AbiMapper*)(const void*)mapper;
  const SessionRecord* neutral = &SessionRecords[KX_REC_NEUTRAL_22_V1];
  const SessionRecord* scaled = &SessionRecords[KX_REC_HEAD_SCALE_2_22_V1];
  AbiHeadPose viaTable; /* the header-free view of the same six floats */
  KX_HeadPose viaFunction;
  Check(mapper != NULL, "same object", "mapper created");
  if (mapper == NULL) return;
  /* C has no member calls, so the object is passed explicitly as the first argument of each table
     slot. */
  Check(KX_IExpressionMapper_GetChannelNames(mapper) ==
                object->table->GetChannelNames(object) &&
            KX_IExpressionMapper_GetChannelIds(mapper) ==
                object->table->GetChannelIds(object) &&
            KX_IExpressionMapper_GetChannelWeights(mapper) ==
                object->table->GetChannelWeights(object),
        "same object", "the functions return the operations' pointers");
  /* The scale-2 record moves z from the reset value -1 to -1 / 2 = -0.5, so the check below cannot
     pass on a pose that was never updated. */
  Check(KX_IExpressionMapper_Start(mapper, neutral->bytes, neutral->size,
                                   KX_VIEWPORT) == KX_RESULT_SUCCESS &&
            KX_IExpressionMapper_Update(mapper, scaled->bytes, scaled->size) ==
                KX_RESULT_SUCCESS,
        "same object", "Start and Update succeed");
  /* The order matters: && stops at the first failed call, so memcmp and the z test read the two
     poses only after both have been filled. The exact comparison works because -0.5 has an exact
     float value. */
  Check(object->table->GetHeadPose(object, &viaTable) == KX_RESULT_SUCCESS &&
            KX_IExpressionMapper_GetHeadPose(mapper, &viaFunction) ==
                KX_RESULT_SUCCESS &&
            memcmp(&viaTable, &viaFunction, sizeof viaTable) == 0 &&
            viaFunction.z == -0.5f,
        "same object", "the operation sees the pose the function produced");
  KX_IExpressionMapper_Delete(mapper);
}

/* A null handle: 2 where there is a result code, 0 or null otherwise, and
   nothing written to the host's memory. */
static void TestNullHandle(void) {
  const SessionRecord* neutral = &SessionRecords[KX_REC_NEUTRAL_22_V1];
  KX_HeadPose pose;
  KX_HeadPose untouched;
  /* A known non-zero pattern makes a stray write visible, even one that only stores zeros. */
  memset(&pose, 0x5A, sizeof pose);
  untouched = pose;
  /* Reset here and Delete at the end return nothing to compare; they pass if the program carries
     on. */
  KX_IExpressionMapper_Reset(NULL);
  Check(KX_IExpressionMapper_Start(NULL, neutral->bytes, neutral->size,
                                   KX_VIEWPORT) == KX_RESULT_INVALID_ARGUMENT,
        "null handle", "Start gives 2");
  Check(KX_IExpressionMapper_Update(NULL, neutral->bytes, neutral->size) ==
            KX_RESULT_INVALID_ARGUMENT,
        "null handle", "Update gives 2");
  Check(KX_IExpressionMapper_GetNumChannels(NULL) == 0, "null handle",
        "GetNumChannels gives 0");
  Check(KX_IExpressionMapper_GetChannelNames(NULL) == NULL, "null handle",
        "GetChannelNames gives null");
  Check(KX_IExpressionMapper_GetChannelIds(NULL) == NULL, "null handle",
        "GetChannelIds gives null");
  Check(KX_IExpressionMapper_GetChannelWeights(NULL) == NULL, "null handle",
        "GetChannelWeights gives null");
  Check(KX_IExpressionMapper_GetHeadPose(NULL, &pose) ==
            KX_RESULT_INVALID_ARGUMENT,
        "null handle", "GetHeadPose gives 2");
  Check(memcmp(&pose, &untouched, sizeof pose) == 0, "null handle",
        "GetHeadPose leaves the host's pose alone");
  KX_IExpressionMapper_Delete(NULL);
}

/* A sentence: printable ASCII, a capital first, a full stop last. */
static int IsSentence(const char* text) {
  size_t n;
  size_t i;
  if (text == NULL) return 0;
  n = strlen(text);
  /* The length test comes first because an empty text has no last character: n - 1 would wrap
     round to a huge index. The cast is needed since isupper is undefined for negative char values. */
  if (n < 2 || !isupper((unsigned char)text[0]) || text[n - 1] != '.') {
    return 0;
  }
  for (i = 0; i < n; ++i) {
    /* Bytes above 0x7E are refused whether char is signed or not: they come out either negative,
       and so below 0x20, or too large. */
    if (text[i] < 0x20 || text[i] > 0x7E) return 0;
  }
  return 1;
}

/* Each code and a word its message must contain, so that two swapped
   messages fail. */
static const struct {
  int code;
  /* Searched for with strstr, which is case-sensitive; "nvalid" leaves out the first letter so
     that both "Invalid" and "invalid" match. */
  const char* word;
} KnownMessages[] = {
    {KX_RESULT_SUCCESS, "succeeded"},
    {KX_RESULT_INVALID_ARGUMENT, "nvalid"},
    {KX_RESULT_NOT_CALIBRATED, "calibration"},
    {KX_RESULT_UNSUPPORTED, "not supported"},
};
#define KNOWN_MESSAGE_COUNT \
  ((int)(sizeof KnownMessages / sizeof KnownMessages[0]))

/* Codes the library does not know: the unused 1, the next free one, and the
   far ends of int. */
static const int UnknownCodes[] = {1, 5, -1, 100, INT_MIN, INT_MAX};

static void TestMessages(void) {
  /* The text for the first unknown code is the reference: the other unknown codes must give the
     same words, and the known codes must not. */
  const char* unknown = KX_ResultCodeMessage(UnknownCodes[0]);
  size_t i;
  int a;
  int b;
  Check(IsSentence(unknown), "messages", "the unknown-code text is a sentence");
  for (i = 0; i < sizeof UnknownCodes / sizeof UnknownCodes[0]; ++i) {
    const char* text = KX_ResultCodeMessage(UnknownCodes[i]);
    if (text == NULL || unknown == NULL || strcmp(text, unknown) != 0) {
      fprintf(stderr, "FAIL [messages] unknown code %d gives \"%s\"\n",
              UnknownCodes[i], text ? text : "(null)");
      ++failures;
    }
  }
  for (a = 0; a < KNOWN_MESSAGE_COUNT; ++a) {
    const char* text = KX_ResultCodeMessage(KnownMessages[a].code);
    /* The last condition asks for the same code again and expects the same pointer, so a message
       built anew in another buffer on each call would fail. */
    if (!IsSentence(text) || strstr(text, KnownMessages[a].word) == NULL ||
        (unknown != NULL && strcmp(text, unknown) == 0) ||
        KX_ResultCodeMessage(KnownMessages[a].code) != text) {
      fprintf(stderr, "FAIL [messages] code %d gives \"%s\"\n",
              KnownMessages[a].code, text ? text : "(null)");
      ++failures;
      /* The text may be null here, so the comparison with the earlier messages is skipped. */
      continue;
    }
    /* Looking only at earlier entries compares each pair once: four codes give 0 + 1 + 2 + 3 = 6
       comparisons. */
    for (b = 0; b < a; ++b) {
      Check(strcmp(text, KX_ResultCodeMessage(KnownMessages[b].code)) != 0,
            "messages", "two codes share a message");
    }
  }
}

/* Every "KX_RESULT_NAME = value" the header declares has a message of its
   own, and this test's table lists every one of them. */
static void TestHeaderCodes(const char* headerPath) {
  FILE* header = fopen(headerPath, "r");
  const char* unknown = KX_ResultCodeMessage(UnknownCodes[0]);
  char line[512];
  int declared = 0;
  if (header == NULL) {
    fprintf(stderr, "FAIL [header codes] cannot open %s\n", headerPath);
    ++failures;
    return;
  }
  while (fgets(line, sizeof line, header) != NULL) {
    char name[128];
    long value;
    int a;
    int listed = 0;
    const char* text;
    /* Both conversions must succeed, so other lines are skipped. A line such as "
       KX_RESULT_UNSUPPORTED = 4," gives the name UNSUPPORTED and the value 4; the spaces in the
       format match any amount of white space. The limit of 127 leaves room in name for the
       terminating null. */
    if (sscanf(line, " KX_RESULT_%127[A-Z_] = %ld", name, &value) != 2) {
      continue;
    }
    ++declared;
    text = KX_ResultCodeMessage((int)value);
    if (text == NULL || strcmp(text, unknown) == 0) {
      fprintf(stderr,
              "FAIL [header codes] KX_RESULT_%s (%ld) has no "
              "message\n",
              name, value);
      ++failures;
    }
    for (a = 0; a < KNOWN_MESSAGE_COUNT; ++a) {
      if (KnownMessages[a].code == value) listed = 1;
    }
    /* A header code without a table entry would escape the wording and uniqueness checks of
       TestMessages. */
    if (!listed) {
      fprintf(stderr,
              "FAIL [header codes] KX_RESULT_%s is missing from "
              "KnownMessages\n",
              name);
      ++failures;
    }
  }
  fclose(header);
  /* Also catches a header whose declarations no longer fit the pattern: no line would match, the
     loop would report nothing, and declared would stay 0 instead of 4. */
  Check(declared == KNOWN_MESSAGE_COUNT, "header codes",
        "the header declares as many codes as KnownMessages lists");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/KX_IExpressionMapper.h\n", argv[0]);
    /* Wrong usage has its own status, returned before any test has run. */
    return 2;
  }
  /* The order is free: the tests share only the failure count, and each one that needs a mapper
     makes and deletes its own. */
  TestSession();
  TestSameObject();
  TestNullHandle();
  TestMessages();
  TestHeaderCodes(argv[1]);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return EXIT_FAILURE;
  }
  printf("C interface: session of %d steps, null handle and messages pass\n",
         KX_SESSION_STEP_COUNT);
  return EXIT_SUCCESS;
}
