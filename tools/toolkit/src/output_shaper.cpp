#include "kx_toolkit/output_shaper.h"

#include <algorithm>
#include <utility>

namespace kx::toolkit {
namespace {

// 0 at 0, 1 at 1, with no slope at either end.
double Smoothstep(double s) {
  s = std::clamp(s, 0.0, 1.0);
  return s * s * (3.0 - 2.0 * s);
}

// Share of a course of `lengthUs` done `elapsedUs` after it began; a course
// of no length is done at once.
double Progress(int64_t elapsedUs, uint64_t lengthUs) {
  if (lengthUs == 0) return 1.0;
  return static_cast<double>(std::max<int64_t>(elapsedUs, 0)) /
         static_cast<double>(lengthUs);
}

float Mix(float from, float to, double share) {
  return static_cast<float>(from + (static_cast<double>(to) - from) * share);
}

}  // namespace

OutputShaper::OutputShaper(std::vector<float> neutral,
                           const ShaperOptions& options)
    : neutral_(std::move(neutral)),
      options_(options),
      filters_(neutral_.size(), OneEuroFilter(options.filter)),
      output_(neutral_),
      from_(neutral_) {}

const std::vector<float>& OutputShaper::Shape(uint64_t timestampUs, bool live,
                                              const float* values) {
  if (live) {
    ShapeLive(timestampUs, values);
  } else {
    ShapeLost(timestampUs);
  }
  lastUs_ = timestampUs;
  return output_;
}

void OutputShaper::SetNeutral(const float* values) {
  std::copy(values, values + neutral_.size(), neutral_.begin());
}

void OutputShaper::Restart() {
  if (state_ == State::Live || state_ == State::Returning) {
    state_ = State::Fresh;
  }
}

void OutputShaper::RestartFilters(double seconds, const float* values) {
  for (size_t i = 0; i < filters_.size(); ++i) {
    filters_[i].Restart(seconds, values[i]);
  }
}

void OutputShaper::ShapeLive(uint64_t timestampUs, const float* values) {
  const double seconds = static_cast<double>(timestampUs) * 1e-6;
  if (state_ == State::Fresh) {
    // The first face, or the first after a cut: taken as it is.
    RestartFilters(seconds, values);
    std::copy(values, values + output_.size(), output_.begin());
    state_ = State::Live;
    return;
  }
  if (state_ == State::Lost) {
    // Back from a loss: a cross-fade from the output as it stands to the
    // face as it is now. A filter that went on from the held output would
    // follow its speed to the face at once (one-euro opens up on fast
    // moves), so the ease alone sets the pace and the filters start on the
    // face itself.
    from_ = output_;
    sinceUs_ = lastUs_;
    state_ = State::Returning;
    RestartFilters(seconds, values);
  }
  float* target = output_.data();
  for (size_t i = 0; i < output_.size(); ++i) {
    target[i] = options_.smooth
                    ? static_cast<float>(filters_[i].Filter(seconds, values[i]))
                    : values[i];
  }
  if (state_ == State::Returning) {
    const double share = Progress(static_cast<int64_t>(timestampUs - sinceUs_),
                                  options_.releaseUs);
    for (size_t i = 0; i < output_.size(); ++i) {
      output_[i] = Mix(from_[i], target[i], Smoothstep(share));
    }
    if (share >= 1.0) state_ = State::Live;
  }
}

void OutputShaper::ShapeLost(uint64_t timestampUs) {
  if (state_ == State::Fresh) {
    // Nothing was ever seen: there is nothing to hold.
    output_ = neutral_;
    from_ = neutral_;
    sinceUs_ = timestampUs;
    state_ = State::Lost;
    return;
  }
  if (state_ != State::Lost) {
    from_ = output_;
    sinceUs_ = lastUs_;  // the face was last seen on the previous frame
    state_ = State::Lost;
  }
  const int64_t elapsed = static_cast<int64_t>(timestampUs - sinceUs_);
  const int64_t hold = static_cast<int64_t>(options_.holdUs);
  if (elapsed <= hold) {
    output_ = from_;
    return;
  }
  const double share = Smoothstep(Progress(elapsed - hold, options_.releaseUs));
  for (size_t i = 0; i < output_.size(); ++i) {
    output_[i] = Mix(from_[i], neutral_[i], share);
  }
}

}  // namespace kx::toolkit
