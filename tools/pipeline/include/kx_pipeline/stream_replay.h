// A session streamed to an avatar, as a live tracker would send it.
#ifndef KX_PIPELINE_STREAM_REPLAY_H_
#define KX_PIPELINE_STREAM_REPLAY_H_

#include <string>

#include "kx_outputs/avatar_output.h"

namespace kx::pipeline {

// Streams `session` ('-': standard input) to the settings' streams, paced
// by its timestamps unless `fast`, again and again with `loop`, and says
// on stderr how many frames were sent. Returns 0; throws
// std::runtime_error, naming the file, for a faulty session.
int StreamReplay(const std::string& session,
                 const outputs::AvatarSettings& settings);

}  // namespace kx::pipeline

#endif  // KX_PIPELINE_STREAM_REPLAY_H_
