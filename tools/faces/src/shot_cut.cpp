/*
 * Scores how far a grey thumbnail's pixels stray from the previous one's once the shift between
 * their means is taken out, and reports a new shot when the score passes the threshold. The
 * detector keeps its own copy of the last thumbnail, so frames have to be offered in order. A
 * thumbnail without pixels is refused before the detector's state changes.
 */
#include "kx_faces/shot_cut.h"

#include <cmath>
#include <stdexcept>

namespace kx::faces {
namespace {

constexpr double FullGrey = 255.0;

size_t PixelCount(const GreyThumbnail& t) {
  if (t.pixels == nullptr || t.width <= 0 || t.height <= 0) {
    throw std::invalid_argument("a shot thumbnail needs pixels");
  }
  return static_cast<size_t>(t.width) * static_cast<size_t>(t.height);
}

double Mean(const uint8_t* pixels, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += pixels[i];
  return sum / static_cast<double>(n);
}

}  // namespace

double ShotChange(const GreyThumbnail& before, const GreyThumbnail& now) {
  const size_t n = PixelCount(before);
  // Equal counts alone would let 64 x 16 pass for 32 x 32; with equal widths the heights match
  // too.
  if (PixelCount(now) != n || before.width != now.width) {
    throw std::invalid_argument("shot thumbnails differ in size");
  }
  const double shift = Mean(now.pixels, n) - Mean(before.pixels, n);
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    sum +=
        std::abs(static_cast<double>(now.pixels[i]) - before.pixels[i] - shift);
  }
  return sum / static_cast<double>(n) / FullGrey;
}

ShotCutDetector::ShotCutDetector(double threshold) : threshold_(threshold) {
  // Negated so that NaN, which fails both comparisons, is refused as well.
  if (!(threshold > 0.0 && threshold <= 1.0)) {
    throw std::invalid_argument("a cut threshold is above 0 and at most 1");
  }
}

bool ShotCutDetector::Offer(const GreyThumbnail& frame) {
  const size_t n = PixelCount(frame);
  const bool comparable = !last_.empty() && frame.width == lastWidth_ &&
                          frame.height == lastHeight_;
  lastScore_ = comparable
                   ? ShotChange({last_.data(), lastWidth_, lastHeight_}, frame)
                   : 0.0;
  // Must follow the scoring, which still reads the previous pixels.
  last_.assign(frame.pixels, frame.pixels + n);
  lastWidth_ = frame.width;
  lastHeight_ = frame.height;
  return !comparable || lastScore_ > threshold_;
}

void ShotCutDetector::Reset() {
  last_.clear();
  lastWidth_ = lastHeight_ = 0;
  lastScore_ = 0.0;
}

}  // namespace kx::faces
