/*
 * Turns a run's settings into the tree of sinks that its frames pass through. OpenOutputs opens
 * the session and row files, compares their targets, and only then opens the network streams. The
 * session and the pictures get each frame as it came, while rows and streams that need shaping sit
 * behind one ShapingSink, which shifts the timestamp, waits if paced, and shapes the frame before
 * passing it on.
 */
#include "kx_outputs/avatar_output.h"

#include <thread>
#include <utility>

#include "kx_outputs/row_writers.h"
#include "kx_outputs/session_sink.h"
#include "kx_outputs/streams.h"
#include "kx_toolkit/name_map.h"

namespace kx::outputs {
namespace {

// The map --vmc sends through when --map is not given.
constexpr const char* DefaultMapName = "vrm0";

std::string ChosenMap(const AvatarSettings& settings) {
  return settings.map.empty() ? DefaultMapName : settings.map;
}

// The map --vmc sends through, once it is known to fit the stream.
toolkit::NameMap LoadVmcMap(const AvatarSettings& settings) {
  const std::string source = ChosenMap(settings);
  toolkit::NameMap map = toolkit::LoadNameMap(source);
  CheckVmcBundleFits(map, source);
  return map;
}

// "--session out.kxs", or what the rows are without an option.
std::string Described(const OutputClaim& claim) {
  if (claim.option.empty())
    return "the rows on standard output (given neither --csv nor --jsonl)";
  return claim.option + " " + claim.path;
}

// Refuses two outputs that would write one file: the second would replace
// or interleave with the first.
void CheckDistinctFiles(const std::vector<OutputClaim>& claims) {
  // Each pair is compared once: three claims give 0-1, 0-2 and 1-2. The first match throws and
  // names the earlier claim first.
  for (size_t i = 0; i < claims.size(); ++i) {
    for (size_t j = i + 1; j < claims.size(); ++j) {
      if (!claims[i].file->SameTarget(*claims[j].file)) continue;
      throw toolkit::SameFileError(
          Described(claims[i]),
          "is the same file as " + Described(claims[j]) +
              "; give each output a file of its own (nothing was written)");
    }
  }
}

}  // namespace

ShapePlan PlanShaping(const AvatarSettings& settings, AvatarRole role) {
  ShapePlan plan;
  plan.options = toolkit::ShapingOptions(settings, role);
  // Any one of these is enough. When none holds, OpenOutputs adds no ShapingSink and the rows get
  // the frames unaltered.
  plan.active = role == AvatarRole::Track || plan.options.smooth ||
                settings.holdMs || settings.releaseMs || settings.streaming();
  return plan;
}

ShapingSink::ShapingSink(const ShapePlan& plan, bool paced) : paced_(paced) {
  if (plan.active) shaper_.emplace(plan.options);
}

void ShapingSink::Started(const KX_HeadPose* neutralPose) {
  // The shaper learns the new neutral before the sinks behind it do, so it is ready for the first
  // frame that follows.
  if (shaper_) shaper_->Start(neutralPose);
  FrameSinks::Started(neutralPose);
}

void ShapingSink::Take(const FrameResult& frame, const FramePicture* picture) {
  FrameResult shifted = frame;
  shifted.timestampUs += offsetUs_;
  if (paced_) {
    if (!started_) {
      started_ = true;
      firstUs_ = shifted.timestampUs;
      start_ = std::chrono::steady_clock::now();
    }
    // The deadline counts from the first frame rather than the previous one, so time spent writing
    // does not add up to drift. With a first timestamp of 1,000,000, a frame at 1,033,000 waits
    // until 33 ms after the start; one already late goes on at once.
    std::this_thread::sleep_until(
        start_ + std::chrono::microseconds(shifted.timestampUs - firstUs_));
  }
  FrameSinks::Take(shaper_ ? shaper_->Shape(shifted) : shifted, picture);
}

std::vector<std::unique_ptr<FrameSink>> OpenStreams(
    const AvatarSettings& settings) {
  std::vector<std::unique_ptr<FrameSink>> streams;
  if (!settings.vmc.empty()) {
    // Both arguments are evaluated before OpenVmcStream runs, so a bad address or an oversized map
    // throws before the stream is made.
    streams.push_back(OpenVmcStream(
        ParseStreamTarget(settings.vmc, VmcDefaultPort), LoadVmcMap(settings)));
  }
  if (!settings.osc.empty()) {
    streams.push_back(OpenOscStream(ParseStreamTarget(settings.osc, 0)));
  }
  return streams;
}

void CheckAvatarSettings(const AvatarSettings& settings) {
  // The loaded map is dropped: the call matters for what it throws. Without --vmc, a given map is
  // not looked at.
  if (!settings.vmc.empty()) LoadVmcMap(settings);
}

std::unique_ptr<FrameSinks> OpenOutputs(
    const OutputChoice& choice, const char* const* channelNames,
    const std::vector<toolkit::FileId>& inputs,
    std::vector<std::unique_ptr<FrameSink>> pictures) {
  auto sinks = std::make_unique<FrameSinks>();
  if (!choice.session.empty()) {
    sinks->Add(std::make_unique<SessionSink>(choice.session, inputs));
  }
  for (auto& picture : pictures) sinks->Add(std::move(picture));
  const ShapePlan plan = PlanShaping(choice.avatar, choice.role);
  // A stream replaces the rows unless they were asked for; their file,
  // standard output, is still claimed, so that nothing else writes there.
  const bool rowsReplaced =
      plan.active && choice.avatar.streaming() && !choice.avatar.rowsAsked;
  const std::string rowsOption = !choice.avatar.rowsAsked ? ""
                                 : choice.jsonl           ? "--jsonl"
                                                          : "--csv";
  std::unique_ptr<FrameSink> rows;
  if (rowsReplaced) {
    rows = std::make_unique<ClaimedFile>(choice.rows, inputs, rowsOption);
  } else {
    rows = std::make_unique<RowFile>(choice.rows, choice.jsonl, channelNames,
                                     inputs, rowsOption);
  }
  // The rows are not in the group yet, so their claims are added by hand; the check has to see
  // them before any stream opens.
  std::vector<OutputClaim> claims = sinks->claims();
  for (OutputClaim& claim : rows->claims()) claims.push_back(std::move(claim));
  CheckDistinctFiles(claims);
  if (!plan.active) {
    sinks->Add(std::move(rows));
    return sinks;
  }
  auto shaped = std::make_unique<ShapingSink>(plan, choice.paced);
  if (!rowsReplaced) shaped->Add(std::move(rows));
  for (auto& stream : OpenStreams(choice.avatar))
    shaped->Add(std::move(stream));
  sinks->Add(std::move(shaped));
  // The claimed file takes no frames, but it must still belong to the group, since that is how
  // Commit reaches it.
  if (rowsReplaced) sinks->Add(std::move(rows));
  return sinks;
}

}  // namespace kx::outputs
