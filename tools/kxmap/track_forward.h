// `kxmap track`: runs kxmap-track, the program beside kxmap that holds the
// tracker.
#ifndef KX_TOOLS_KXMAP_TRACK_FORWARD_H_
#define KX_TOOLS_KXMAP_TRACK_FORWARD_H_

namespace kx::kxmap {

// Replaces this process with kxmap-track, given the arguments after
// "track"; returns only on failure, with the exit code after the message:
// ExitUsage where this kxmap was built without the tracker.
int RunTrackProgram(int argc, char** argv);

}  // namespace kx::kxmap

#endif  // KX_TOOLS_KXMAP_TRACK_FORWARD_H_
