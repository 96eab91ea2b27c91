/*
 * Drives the flat C functions as a C host calls them, through the calls an
 * input encodes (c_api_input.h), and checks what the public header promises
 * after every call: the result is a known code, a refused call changes no
 * output, a successful one leaves every weight finite (and the pose, for a
 * field of view a camera can have), an Update before any
 * Start never succeeds, a viewport Start must refuse is refused with 2, null
 * packets, poses and handles are refused without a write, New with a
 * reserved value other than 0 yields null, and the catalogue's pointers are
 * the same for every mapper.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KX_IExpressionMapper.h"
#include "c_api_input.h"
#include "invariant.h"

/* The channel IDs in catalogue order, as the header describes them. */
static const int32_t ExpectedIds[KX_CHANNEL_COUNT] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 17};

/* Longest result message accepted as NUL-terminated text. */
#define MAX_MESSAGE_LENGTH 512

/* Widest field of view, in radians, for which the pose must stay finite:
   the float just above pi. Start takes any finite fov from 0 on, and the
   pitch and yaw corrections grow with it (the offset from the image centre
   times the fov), so a fov near the float range overflows them. */
#define MAX_CAMERA_FOV 3.14159274f
/* The fov a new mapper holds until a Start stores one. */
#define INITIAL_FOV 0.7854f
/* The fov of the Start with a null packet: a camera's, which Start stores. */
#define NULL_PACKET_FOV 0.8f

typedef struct Input {
  const uint8_t* data;
  size_t size;
  size_t used;
} Input;

static uint8_t U8(Input* in) {
  return in->used < in->size ? in->data[in->used++] : 0;
}

static uint16_t U16(Input* in) {
  const uint16_t low = U8(in);
  return (uint16_t)(low | (U8(in) << 8));
}

static uint32_t U32(Input* in) {
  const uint32_t low = U16(in);
  return low | ((uint32_t)U16(in) << 16);
}

static float FloatOf(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

/* A record in a heap block of exactly its size, so that a read past the end
   is a read past the block. */
typedef struct Record {
  uint8_t* bytes;
  uint32_t size;
} Record;

/* `bytes` may lie in the record's own block. */
static void SetRecord(Record* r, const uint8_t* bytes, uint32_t size) {
  /* malloc(0) may give null; the mapper must never see that as no packet. */
  uint8_t* block = (uint8_t*)malloc(size != 0 ? size : 1);
  if (block == NULL) abort();
  if (size != 0) memcpy(block, bytes, size);
  free(r->bytes);
  r->bytes = block;
  r->size = size;
}

static void ReadRecord(Input* in, Record* r) {
  const size_t length = U16(in);
  const size_t left = in->size - in->used;
  const size_t got = length < left ? length : left;
  SetRecord(r, in->data + in->used, (uint32_t)got);
  in->used += got;
}

/* What a host can read after a call. */
typedef struct Outputs {
  float weights[KX_CHANNEL_COUNT];
  KX_HeadPose pose;
} Outputs;

static Outputs Read(const KX_IExpressionMapper* m) {
  Outputs o;
  memcpy(o.weights, KX_IExpressionMapper_GetChannelWeights(m),
         sizeof o.weights);
  Require(KX_IExpressionMapper_GetHeadPose(m, &o.pose) == KX_RESULT_SUCCESS,
          "GetHeadPose succeeds");
  return o;
}

static int Same(const Outputs* a, const Outputs* b) {
  return memcmp(a, b, sizeof *a) == 0;
}

static int WeightsFinite(const Outputs* o) {
  size_t i;
  for (i = 0; i < KX_CHANNEL_COUNT; ++i) {
    if (!isfinite(o->weights[i])) return 0;
  }
  return 1;
}

static int PoseFinite(const Outputs* o) {
  const float pose[] = {o->pose.x,     o->pose.y,   o->pose.z,
                        o->pose.pitch, o->pose.yaw, o->pose.roll};
  size_t i;
  for (i = 0; i < sizeof pose / sizeof pose[0]; ++i) {
    if (!isfinite(pose[i])) return 0;
  }
  return 1;
}

static int IsReset(const Outputs* o) {
  size_t i;
  for (i = 0; i < KX_CHANNEL_COUNT; ++i) {
    if (o->weights[i] != 0.0f) return 0;
  }
  return o->pose.x == 0.0f && o->pose.y == 0.0f && o->pose.z == -1.0f &&
         o->pose.pitch == 0.0f && o->pose.yaw == 0.0f && o->pose.roll == 0.0f;
}

static int KnownCode(int32_t code) {
  return code == KX_RESULT_SUCCESS || code == KX_RESULT_INVALID_ARGUMENT ||
         code == KX_RESULT_NOT_CALIBRATED || code == KX_RESULT_UNSUPPORTED;
}

static int IsText(const char* text) {
  size_t i;
  for (i = 0; i < MAX_MESSAGE_LENGTH; ++i) {
    if (text[i] == '\0') return i > 0;
  }
  return 0;
}

/* A mapper and what the checks remember about it. */
typedef struct Host {
  KX_IExpressionMapper* mapper;
  const float* weights; /* the same pointer for the mapper's whole life */
  Outputs now;
  int started; /* any Start has been called on this mapper */
  float fov;   /* the field of view the mapper holds */
} Host;

/* The catalogue, the same constant data for every mapper. */
static const char* const* Names = NULL;
static const int32_t* Ids = NULL;

static void CheckCatalogue(const KX_IExpressionMapper* m) {
  const char* const* names = KX_IExpressionMapper_GetChannelNames(m);
  const int32_t* ids = KX_IExpressionMapper_GetChannelIds(m);
  int i;
  Require(KX_IExpressionMapper_GetNumChannels(m) == KX_CHANNEL_COUNT,
          "GetNumChannels is 18");
  Require(names != NULL && ids != NULL, "the catalogue is readable");
  if (Names == NULL) {
    for (i = 0; i < KX_CHANNEL_COUNT; ++i) {
      Require(names[i] != NULL && IsText(names[i]), "a name is text");
      Require(ids[i] == ExpectedIds[i], "the IDs are as documented");
    }
    Names = names;
    Ids = ids;
  }
  Require(names == Names && ids == Ids,
          "every mapper has the same catalogue pointers");
}

static void Open(Host* h) {
  h->mapper = KX_IExpressionMapper_New(0);
  Require(h->mapper != NULL, "New(0) yields a mapper");
  CheckCatalogue(h->mapper);
  h->weights = KX_IExpressionMapper_GetChannelWeights(h->mapper);
  Require(h->weights != NULL, "the weights are readable");
  h->now = Read(h->mapper);
  Require(IsReset(&h->now), "a new mapper holds the reset outputs");
  h->started = 0;
  h->fov = INITIAL_FOV;
}

/* Checks one Start or Update against the outputs before it. */
static void AfterCall(Host* h, int32_t result) {
  const Outputs after = Read(h->mapper);
  Require(KnownCode(result), "result is 0, 2, 3 or 4");
  Require(KX_ResultCodeMessage(result) != NULL, "every result has a message");
  if (result != KX_RESULT_SUCCESS) {
    Require(Same(&h->now, &after), "a refused call changes no output");
  } else {
    Require(WeightsFinite(&after), "the weights are finite after a success");
    if (h->fov <= MAX_CAMERA_FOV) {
      Require(PoseFinite(&after),
              "the pose is finite after a success with a camera's fov");
    }
  }
  h->now = after;
}

static int FovRefused(float fov) { return !(fov >= 0.0f) || isinf(fov); }

static void CheckNullHandle(void) {
  static const uint8_t packet[4] = {0};
  KX_HeadPose pose;
  KX_HeadPose untouched;
  memset(&pose, 0xA5, sizeof pose);
  untouched = pose;
  KX_IExpressionMapper_Reset(NULL);
  KX_IExpressionMapper_Delete(NULL);
  Require(KX_IExpressionMapper_Start(NULL, packet, sizeof packet, 640, 480,
                                     0.8f) == KX_RESULT_INVALID_ARGUMENT,
          "Start on a null handle gives 2");
  Require(KX_IExpressionMapper_Update(NULL, packet, sizeof packet) ==
              KX_RESULT_INVALID_ARGUMENT,
          "Update on a null handle gives 2");
  Require(KX_IExpressionMapper_GetHeadPose(NULL, &pose) ==
                  KX_RESULT_INVALID_ARGUMENT &&
              memcmp(&pose, &untouched, sizeof pose) == 0,
          "GetHeadPose on a null handle gives 2 and writes nothing");
  Require(KX_IExpressionMapper_GetNumChannels(NULL) == 0 &&
              KX_IExpressionMapper_GetChannelNames(NULL) == NULL &&
              KX_IExpressionMapper_GetChannelIds(NULL) == NULL &&
              KX_IExpressionMapper_GetChannelWeights(NULL) == NULL,
          "the readers give 0 or null on a null handle");
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  Host h;
  Record last = {NULL, 0};
  in.data = data;
  in.size = size;
  in.used = 0;
  SetRecord(&last, NULL, 0);
  Open(&h);
  while (in.used < in.size) {
    const uint8_t op = (uint8_t)(U8(&in) % KX_FUZZ_C_OP_COUNT);
    switch (op) {
      case KX_FUZZ_C_START: {
        const uint32_t width = U16(&in);
        const uint32_t height = U16(&in);
        const float fov = FloatOf(U32(&in));
        int32_t result;
        ReadRecord(&in, &last);
        result = KX_IExpressionMapper_Start(h.mapper, last.bytes, last.size,
                                            width, height, fov);
        if (width == 0 || height == 0 || FovRefused(fov)) {
          Require(result == KX_RESULT_INVALID_ARGUMENT,
                  "a viewport Start must refuse is refused with 2");
        } else {
          /* The viewport is stored even when the record is refused. */
          h.started = 1;
          h.fov = fov;
        }
        AfterCall(&h, result);
        break;
      }
      case KX_FUZZ_C_UPDATE:
      case KX_FUZZ_C_UPDATE_BYTE:
      case KX_FUZZ_C_UPDATE_CUT: {
        int32_t result;
        if (op == KX_FUZZ_C_UPDATE) {
          ReadRecord(&in, &last);
        } else if (op == KX_FUZZ_C_UPDATE_BYTE) {
          const uint16_t position = U16(&in);
          const uint8_t value = U8(&in);
          if (last.size != 0) last.bytes[position % last.size] = value;
        } else {
          const uint16_t cut = U16(&in);
          if (cut < last.size) SetRecord(&last, last.bytes, cut);
        }
        result = KX_IExpressionMapper_Update(h.mapper, last.bytes, last.size);
        if (!h.started) {
          Require(result != KX_RESULT_SUCCESS,
                  "an Update before any Start never succeeds");
        }
        AfterCall(&h, result);
        break;
      }
      case KX_FUZZ_C_RESET:
        KX_IExpressionMapper_Reset(h.mapper);
        h.now = Read(h.mapper);
        Require(IsReset(&h.now), "Reset restores the reset outputs");
        break;
      case KX_FUZZ_C_GET_POSE: {
        Outputs read;
        if (U8(&in) % 2 == 1) {
          Require(KX_IExpressionMapper_GetHeadPose(h.mapper, NULL) ==
                      KX_RESULT_INVALID_ARGUMENT,
                  "GetHeadPose into null gives 2");
        }
        read = Read(h.mapper);
        Require(Same(&read, &h.now), "reading changes no output");
        break;
      }
      case KX_FUZZ_C_NULL_PACKET: {
        const uint32_t nullSize = U16(&in);
        Require(KX_IExpressionMapper_Update(h.mapper, NULL, nullSize) ==
                    KX_RESULT_INVALID_ARGUMENT,
                "Update with a null packet gives 2");
        AfterCall(&h, KX_RESULT_INVALID_ARGUMENT);
        Require(KX_IExpressionMapper_Start(h.mapper, NULL, nullSize, 640, 480,
                                           NULL_PACKET_FOV) ==
                    KX_RESULT_INVALID_ARGUMENT,
                "Start with a null packet gives 2");
        AfterCall(&h, KX_RESULT_INVALID_ARGUMENT);
        /* The viewport was valid, so the calibration may have changed. */
        h.started = 1;
        h.fov = NULL_PACKET_FOV;
        break;
      }
      case KX_FUZZ_C_NULL_HANDLE:
        CheckNullHandle();
        break;
      case KX_FUZZ_C_RENEW: {
        const long reserved = (long)(int32_t)U32(&in);
        KX_IExpressionMapper* other = KX_IExpressionMapper_New(reserved);
        if (reserved != 0) {
          Require(other == NULL,
                  "New with a reserved value other than 0 "
                  "yields null");
        } else {
          Require(other != NULL, "New(0) yields a mapper");
          CheckCatalogue(other);
          Require(KX_IExpressionMapper_GetChannelWeights(other) != h.weights,
                  "two mappers have their own weights");
        }
        KX_IExpressionMapper_Delete(other);
        KX_IExpressionMapper_Delete(h.mapper);
        Open(&h);
        break;
      }
      case KX_FUZZ_C_MESSAGE: {
        const char* message = KX_ResultCodeMessage((int)(int32_t)U32(&in));
        Require(message != NULL && IsText(message), "every code has a message");
        break;
      }
      default:
        Fail("unknown op");
    }
    Require(KX_IExpressionMapper_GetChannelWeights(h.mapper) == h.weights,
            "the weights pointer stays the same");
    Require(KX_IExpressionMapper_GetNumChannels(h.mapper) == KX_CHANNEL_COUNT,
            "GetNumChannels stays 18");
  }
  KX_IExpressionMapper_Delete(h.mapper);
  free(last.bytes);
  return 0;
}
