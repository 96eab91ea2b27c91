/*
 * Supplies the empty defaults of FrameSink, the group that passes each call on to its members in
 * the order they were added, and the tally of failed sends. A group is itself a sink, so groups
 * nest, and undelivered() and claims() gather their answers up through the levels. A member that
 * throws ends the call there, before the later members get it.
 */
#include "kx_outputs/frame_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kx::outputs {
namespace {

std::string Cause(int cause) {
  // Tested before strerror, because this cause is the tally's own mark for a datagram cut short,
  // not an error number from the system.
  if (cause == SendFaults::ShortSend) return "sent in part";
  std::string text = std::strerror(cause);
  // The error a connected socket gets for an earlier datagram that the
  // target's host answered with "port unreachable".
  if (cause == ECONNREFUSED) text += ": no receiver listening";
  return text;
}

}  // namespace

void SendFaults::Add(const SendFaults& other) {
  for (const auto& [cause, count] : other.counts_) Add(cause, count);
}

uint64_t SendFaults::count() const {
  uint64_t total = 0;
  for (const auto& item : counts_) total += item.second;
  return total;
}

// Two causes counted 5 and 2 give "7 sends failed (5 ..., 2 ...)". A single cause is given without
// its own count, as the total already tells it; no failures give an empty string.
std::string SendFaults::Describe() const {
  if (counts_.empty()) return {};
  // The most frequent cause first.
  std::vector<std::pair<int, uint64_t>> byCount(counts_.begin(), counts_.end());
  // Stable, so causes with equal counts keep the order they have in counts_ and the text does not
  // vary between calls.
  std::stable_sort(
      byCount.begin(), byCount.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string causes;
  for (const auto& [cause, count] : byCount) {
    if (!causes.empty()) causes += ", ";
    if (counts_.size() > 1) causes += std::to_string(count) + " ";
    causes += Cause(cause);
  }
  const uint64_t total = count();
  return std::to_string(total) + (total == 1 ? " send" : " sends") +
         " failed (" + causes + ")";
}

// Empty bodies let a sink override just the calls it needs; an output without a file, for one, has
// no claims to report.
void FrameSink::Begin(const toolkit::Viewport&) {}
void FrameSink::Start() {}
void FrameSink::Record(uint64_t, const std::vector<uint8_t>&) {}
void FrameSink::Started(const KX_HeadPose*) {}
void FrameSink::Flush() {}
void FrameSink::Commit() {}
SendFaults FrameSink::undelivered() const { return {}; }
std::vector<OutputClaim> FrameSink::claims() const { return {}; }
bool FrameSink::wantsPictures() const { return false; }

void FrameSinks::Add(std::unique_ptr<FrameSink> sink) {
  // A null sink is dropped here, which is why the loops below call through the pointers without a
  // test.
  if (sink) sinks_.push_back(std::move(sink));
}

void FrameSinks::Begin(const toolkit::Viewport& viewport) {
  for (const auto& sink : sinks_) sink->Begin(viewport);
}

void FrameSinks::Start() {
  for (const auto& sink : sinks_) sink->Start();
}

void FrameSinks::Started(const KX_HeadPose* neutralPose) {
  for (const auto& sink : sinks_) sink->Started(neutralPose);
}

void FrameSinks::Record(uint64_t timestampUs,
                        const std::vector<uint8_t>& record) {
  for (const auto& sink : sinks_) sink->Record(timestampUs, record);
}

void FrameSinks::Take(const FrameResult& frame, const FramePicture* picture) {
  // Members are entered through Write, since sinks such as RowFile keep their Take private.
  for (const auto& sink : sinks_) sink->Write(frame, picture);
}

void FrameSinks::Flush() {
  for (const auto& sink : sinks_) sink->Flush();
}

void FrameSinks::Commit() {
  for (const auto& sink : sinks_) sink->Commit();
}

SendFaults FrameSinks::undelivered() const {
  SendFaults faults;
  for (const auto& sink : sinks_) faults.Add(sink->undelivered());
  return faults;
}

std::vector<OutputClaim> FrameSinks::claims() const {
  std::vector<OutputClaim> all;
  for (const auto& sink : sinks_) {
    for (OutputClaim& claim : sink->claims()) all.push_back(std::move(claim));
  }
  return all;
}

bool FrameSinks::wantsPictures() const {
  for (const auto& sink : sinks_) {
    if (sink->wantsPictures()) return true;
  }
  return false;
}

}  // namespace kx::outputs
