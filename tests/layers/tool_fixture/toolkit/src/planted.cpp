// A toolkit file that reaches up into the outputs: the check must fail.
#include "kx_outputs/frame_sink.h"
#include "kx_toolkit/record_writer.h"
