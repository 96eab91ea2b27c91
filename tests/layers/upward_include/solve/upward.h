// A solver header that reaches up into the mapper: the layer check must
// refuse it.
#ifndef KX_TESTS_LAYERS_UPWARD_H_
#define KX_TESTS_LAYERS_UPWARD_H_

#include "mapper/expression_mapper.h"
#include "tracking/frame_store.h"

#endif  // KX_TESTS_LAYERS_UPWARD_H_
