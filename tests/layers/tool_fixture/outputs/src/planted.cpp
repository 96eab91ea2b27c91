// An output that reaches into the library past the public header: the
// check must fail.
#include "KX_IExpressionMapper.h"
#include "kx_toolkit/frame_result.h"
#include "tracking/frame_store.h"
