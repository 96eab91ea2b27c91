// English sentences for the result codes.
#include "KX_IExpressionMapper.h"

namespace {

struct ResultMessage {
  int code;
  const char* text;
};

// One sentence per result code; a test checks that every code has one.
constexpr ResultMessage ResultMessages[] = {
    {KX_RESULT_SUCCESS, "The call succeeded."},
    {KX_RESULT_INVALID_ARGUMENT,
     "Invalid argument, or a record too short or with a malformed point "
     "block."},
    {KX_RESULT_NOT_CALIBRATED,
     "No usable calibration: start the mapper with a neutral record first."},
    {KX_RESULT_UNSUPPORTED,
     "Record not supported or not matching the calibration: unknown version, "
     "unsupported or changed point count, or a degenerate neutral record."},
};

constexpr const char* UnknownResultMessage = "Unknown result code.";

}  // namespace

extern "C" const char* KX_ResultCodeMessage(int code) {
  for (const ResultMessage& m : ResultMessages) {
    if (m.code == code) return m.text;
  }
  return UnknownResultMessage;
}
