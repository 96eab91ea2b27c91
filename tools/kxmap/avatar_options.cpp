#include "avatar_options.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "kx_outputs/streams.h"
#include "kx_toolkit/name_map.h"
#include "kx_toolkit/one_euro_filter.h"
#include "kx_toolkit/output_file.h"

namespace kx::kxmap {

using namespace outputs;
using namespace toolkit;
namespace {

// A HOST:PORT that parses and resolves, or the reason it does not.
CLI::Validator StreamTargetCheck(uint16_t defaultPort) {
  return CLI::Validator(
      [defaultPort](std::string& text) -> std::string {
        try {
          ParseStreamTarget(text, defaultPort);
        } catch (const std::invalid_argument& e) {
          return e.what();
        }
        return {};
      },
      "HOST:PORT");
}

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// A number from `low` to `high`; CLI11's own range checks let NaN through.
CLI::Validator Within(double low, double high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        const double value = std::strtod(text.c_str(), nullptr);
        if (value >= low && value <= high) return {};
        return "'" + text + "' is not in " + Decimal(low) + " to " +
               Decimal(high);
      },
      "");
}

// Bounds of the tuning options: a cutoff above 1 kHz is a typing mistake,
// and keeps the arithmetic finite (the times' bound is PolicyHighMs).
constexpr double MinCutoffLowHz = 1e-3, MinCutoffHighHz = 1e3;
constexpr double BetaHigh = 1e4;

}  // namespace

void AddAvatarOptions(CLI::App* sub, AvatarSettings& settings,
                      AvatarRole role) {
  const bool track = role == AvatarRole::Track;
  sub->add_option(
         "--smooth", settings.smooth,
         std::string("One-euro smoothing of every weight and pose value: ") +
             SmoothPresetNames("|") +
             " (default: " + (track ? "default" : "off") + ")")
      ->check([](const std::string& name) -> std::string {
        return toolkit::FindSmoothPreset(name)
                   ? ""
                   : "unknown preset '" + name + "'";
      });
  sub->add_option("--smooth-min-cutoff", settings.minCutoff,
                  "The filter's cutoff for a still value, Hz")
      ->check(NumberCheck)
      ->check(Within(MinCutoffLowHz, MinCutoffHighHz));
  sub->add_option("--smooth-beta", settings.beta,
                  "How fast the cutoff rises with speed")
      ->check(NumberCheck)
      ->check(Within(0, BetaHigh));
  sub->add_option("--hold", settings.holdMs,
                  std::string("Without a face") +
                      (track ? "" : " (a refused frame)") +
                      ", hold the last output this many ms (default 250)")
      ->check(NumberCheck)
      ->check(Within(0, PolicyHighMs));
  sub->add_option("--release", settings.releaseMs,
                  "Then ease to neutral over this many ms (default 500)")
      ->check(NumberCheck)
      ->check(Within(0, PolicyHighMs));
  CLI::Option* vmc =
      sub->add_option(
             "--vmc", settings.vmc,
             "Stream VMC (OSC over UDP) to HOST[:PORT] (port 39539 by default)")
          ->check(StreamTargetCheck(VmcDefaultPort));
  CLI::Option* osc = sub->add_option("--osc", settings.osc,
                                     "Stream plain OSC (/kx/weights, /kx/pose, "
                                     "/kx/result) to HOST:PORT")
                         ->check(StreamTargetCheck(0));
  sub->add_option(
         "--map", settings.map,
         "The rig's names for --vmc: mt, vrm0 (default), vrm1, arkit, or a "
         "JSON map file (a built-in's name is the built-in: ./arkit is the "
         "file)")
      ->needs(vmc)
      ->each([](const std::string& name) {
        // LoadNameMap takes the built-in; a file of that name beside the
        // user is worth a word, as they may have meant it.
        if (IsBuiltinMapName(name) && FileIdOf(name)) {
          std::cerr << "warning: --map " << name << " is the built-in map; "
                    << "the file " << name << " is not read (--map ./" << name
                    << " reads it)\n";
        }
      });
  CLI::Option* csv = sub->get_option("--csv");
  CLI::Option* jsonl = sub->get_option("--jsonl");
  if (!track) {
    // A paced stream and rows to a file are two runs: rows come at once.
    vmc->excludes(csv)->excludes(jsonl);
    osc->excludes(csv)->excludes(jsonl);
    sub->add_flag(
        "--fast", settings.fast,
        "Stream as fast as possible instead of at the session's pace");
    sub->add_flag("--loop", settings.loop,
                  "Stream the session again and again");
  } else {
    sub->add_flag("--fast", settings.fast,
                  "Stream a video or pictures as fast as they are tracked "
                  "instead of at their frames' times");
  }
#ifndef KX_HAVE_LIBLO
  // A build without the streams does not offer them; given anyway, they
  // fail with what to install (OpenVmcStream, OpenOscStream).
  for (const char* name : {"--vmc", "--osc", "--map", "--fast", "--loop"}) {
    if (CLI::Option* option = sub->get_option_no_throw(name)) option->group("");
  }
#endif
  sub->parse_complete_callback([&settings, csv, jsonl, vmc, osc, sub] {
    settings.rowsAsked = csv->count() + jsonl->count() > 0;
    const bool streaming = vmc->count() + osc->count() > 0;
    for (const char* name : {"--fast", "--loop"}) {
      const CLI::Option* option = sub->get_option_no_throw(name);
      if (option != nullptr && option->count() > 0 && !streaming) {
        throw CLI::ValidationError(name, "needs --vmc or --osc");
      }
    }
  });
}

}  // namespace kx::kxmap
