// kx_smoothing_study [--seed N] [--plot FILE] [SESSION...]: the figures of
// the smoothing presets on the seeded synthetic session, and the jitter
// figure on each recorded SESSION. --plot writes the synthetic session's
// MTMouthAh (clean, raw, through the default preset) as CSV for a chart.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "kx_toolkit/frame_shaping.h"
#include "kx_toolkit/output_file.h"
#include "kx_toolkit/session_file.h"
#include "smoothing_study.h"

namespace kx::study {

using namespace study;
using namespace toolkit;
namespace {

// Commit comes after the last row, so an exception on the way leaves the function without
// committing the file.
void WritePlot(const SmoothingStudy& study, const std::string& path) {
  toolkit::OutputFile out(path);
  out.stream() << "t_s,clean,raw,filtered\n";
  for (const StudyFrame& frame : study.frames) {
    // Microseconds become seconds: 1000000 is written as 1.
    out.stream() << frame.timestampUs * 1e-6 << ',' << frame.clean << ','
                 << frame.raw << ',' << frame.filtered << '\n';
  }
  out.Commit();
}

// Returns 0 when done and 2 for a usage error. Exceptions pass through to main.
int Run(int argc, char** argv) {
  uint32_t seed = 1;
  std::string plot;
  std::vector<std::string> sessions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option counts only with a value after it. A trailing --seed falls through to the usage
    // message, and ++i takes the value so that it isn't read as a session.
    if ((arg == "--seed" || arg == "--plot") && i + 1 < argc) {
      if (arg == "--seed") {
        seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      } else {
        plot = argv[++i];
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::cerr << "usage: kx_smoothing_study [--seed N] [--plot FILE] "
                   "[SESSION...]\n";
      return 2;
    } else {
      // A lone "-" also lands here and goes to InputFile as the path.
      sessions.push_back(arg);
    }
  }

  std::printf(
      "synthetic session: seed %u, %u fps, point noise %.1f px (s.d.)\n", seed,
      StudyFramesPerSecond, StudyNoisePixels);
  std::printf("%-8s %12s %12s %8s %12s %12s\n", "preset", "raw jitter",
              "filtered", "cut", "step frames", "in session");
  // Every preset gets the same seed and so the same noisy session, which makes the rows
  // comparable.
  for (const toolkit::SmoothPreset& preset : toolkit::SmoothPresets) {
    const SmoothingStudy study =
        RunSmoothingStudy(PresetShaping(preset.name), seed);
    std::printf("%-8s %12.5f %12.5f %7.1f%% %12d %12d\n", preset.name,
                study.rawJitter, study.filteredJitter,
                100.0 * study.jitterCut(), study.filterStepFrames,
                study.sessionStepFrames);
    // Reuses the study just made, so the plot shows the same run as the printed row.
    if (!plot.empty() && std::string(preset.name) == "default") {
      WritePlot(study, plot);
    }
  }
  for (const std::string& path : sessions) {
    // The preset "off" is left out: it changes nothing, so its cut would be 0.
    for (const char* name : {"light", "default", "strong"}) {
      // Reading uses up the stream, so the session is opened again for each preset.
      toolkit::InputFile in(path);
      toolkit::SessionReader reader(in.stream());
      const SessionJitter jitter =
          MeasureSessionJitter(reader, PresetShaping(name));
      // The cast matches %llu on platforms where uint64_t is another type.
      std::printf(
          "%s, %s: %llu frames, jitter raw %.5f, filtered %.5f, cut %.1f%%\n",
          in.name().c_str(), name,
          static_cast<unsigned long long>(jitter.frames), jitter.raw,
          jitter.filtered, 100.0 * jitter.cut());
    }
  }
  return 0;
}

}  // namespace
}  // namespace kx::study

int main(int argc, char** argv) {
  try {
    // A session that can't be read ends the run with 1. Rows already printed stay, and later
    // sessions aren't measured.
    return kx::study::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kx_smoothing_study: " << e.what() << "\n";
    return 1;
  }
}
