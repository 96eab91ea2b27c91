// The figures by which the two front ends are compared on the test clip
// (docs/tracker.md, "The face mesh front end"), side by side: kxmap track's
// loop on every frame, unsmoothed (the mapper's own weights, as
// `--smooth off` writes them), with dlib's landmarks and with the face
// mesh's. A report, not a test: it prints the figures and the bounds the
// issue of the face mesh set, and says which front end meets more of them.
//
// Usage: kx_tracker_figures CLIP DLIB_MODEL MESH_MODELS_DIR
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/report_support.h"

namespace {

using namespace kx::tracker::report;

// The bounds the figures are held to.
constexpr double MaxOpenEyeMean = 0.03;
constexpr double MaxOpenEyeSpread = 0.03;
constexpr double MinBlink = 0.8;
constexpr double MinMouthR = 0.9;
// The channels that open the lips.
constexpr const char* OpeningChannels[] = {"MTMouthAh", "MTMouthEh",
                                           "MTMouthOh", "MTMouthSmileOpen"};

struct Figure {
  std::string what;
  std::string bound;
  std::function<double(const FrontEndRun&)> value;
  std::function<bool(double)> met;
};

}  // namespace

int main(int argc, char** argv) {
  return ReportMain(
      argc, argv, "kx_tracker_figures", "CLIP DLIB_MODEL MESH_MODELS_DIR", 3,
      [](const std::vector<std::string>& args) {
        const std::vector<FrontEndRun> runs =
            RunEachFrontEnd(args[0], {args[1], args[2]});
        std::vector<Figure> figures;
        figures.push_back(
            {"frames with a face", "all",
             [](const FrontEndRun& r) {
               return static_cast<double>(r.log.found());
             },
             [&](double v) { return v == runs[0].log.summary.frames; }});
        for (const char* eye : {"MTEyeCloseR", "MTEyeCloseL"}) {
          const std::string e = eye;
          figures.push_back({e + " open mean", "<= 0.03",
                             [e](const FrontEndRun& r) {
                               return Mean(OutsideClipBlink(r.log.Channel(e)));
                             },
                             [](double v) { return v <= MaxOpenEyeMean; }});
          figures.push_back({e + " open spread", "<= 0.03",
                             [e](const FrontEndRun& r) {
                               return Spread(
                                   OutsideClipBlink(r.log.Channel(e)));
                             },
                             [](double v) { return v <= MaxOpenEyeSpread; }});
          for (int f = ClipBlinkFirst; f <= ClipBlinkLast; ++f) {
            figures.push_back(
                {e + " frame " + std::to_string(f), ">= 0.8",
                 [e, f](const FrontEndRun& r) { return r.log.Channel(e)[f]; },
                 [](double v) { return v >= MinBlink; }});
          }
        }
        figures.push_back({"MTMouthAh r against its own lip gap", ">= 0.9",
                           [](const FrontEndRun& r) {
                             return Pearson(r.log.Channel("MTMouthAh"),
                                            LipGaps(r.log));
                           },
                           [](double v) { return v >= MinMouthR; }});

        std::printf("%-36s %-8s %10s %10s\n", "figure (clip, --smooth off)",
                    "bound", runs[0].name.c_str(), runs[1].name.c_str());
        std::vector<int> met(runs.size(), 0);
        for (const Figure& f : figures) {
          std::printf("%-36s %-8s", f.what.c_str(), f.bound.c_str());
          for (size_t i = 0; i < runs.size(); ++i) {
            const double v = f.value(runs[i]);
            const bool ok = f.met(v);
            met[i] += ok;
            std::printf(" %9.3f%s", v, ok ? " " : "*");
          }
          std::printf("\n");
        }
        std::printf("bounds met (of %zu; * marks a miss): dlib %d, mesh %d\n",
                    figures.size(), met[0], met[1]);
        // The mapper shares one opening of the lips among these by the
        // mouth's width and roundness, so "MTMouthAh" alone follows the gap
        // less closely than the opening does.
        std::printf("%-45s", "all the opening channels r against the gap");
        for (const FrontEndRun& r : runs) {
          std::vector<double> opening(r.log.frames.size(), 0.0);
          for (const char* channel : OpeningChannels) {
            const std::vector<double> w = r.log.Channel(channel);
            for (size_t i = 0; i < w.size(); ++i) opening[i] += w[i];
          }
          std::printf(" %9.3f ", Pearson(opening, LipGaps(r.log)));
        }
        std::printf("\n");
        return 0;
      });
}
