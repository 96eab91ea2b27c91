// The command line may include every layer below it: no fault here.
#include "kx_pipeline/replay.h"
#include "kx_tracker/track_run.h"
