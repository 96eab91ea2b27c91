// The figures of both front ends on the rigid-motion video (the astronaut's
// unchanging face turned, scaled and moved, as kx_make_footage rigid makes
// it), side by side: kxmap track's loop on every frame against one neutral
// (no new start), unsmoothed (the mapper's own weights, as `--smooth off`
// writes them). Nothing in the face moves, so every weight is an error: for
// each of the 18 channels, its largest |weight| over the frames with a face.
//
// Beside each front end, "exact": its own landmarks of the first frame,
// moved on every frame after by the video's known motion, as a fit that
// followed the face perfectly would give them. What those read is the
// adapter's answer to the motion, not the fit's; the rest is the fit's. The
// same figures follow for each motion alone, of which only the roll shows a
// photograph as it shows a real head (footage.h, RigidMotions).
//
// A report, not a test: it prints the figures and marks those above the
// bound docs/tracker.md gives ("Rigid motion"). It fails (1) only where
// exact landmarks read a weight on the roll alone, which no adapter may.
//
// Usage: kx_rigid_motion_figures PORTRAIT DLIB_MODEL MESH_MODELS_DIR
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kx_toolkit/output_file.h"
#include "kx_tracker/mesh_tracker.h"
#include "tests/footage.h"
#include "tests/report_support.h"

namespace {

using namespace kx::tracker;
using namespace kx::tracker::report;
using test::RigidMotions;

// The largest |weight| an expression channel may read on a face that shows
// none.
constexpr double MaxRigidWeight = 0.10;
// The largest weight exact landmarks may read on the roll alone: the
// adapters take a roll out exactly (0.000 measured), and this leaves room
// for the record's fixed-point rounding only.
constexpr double MaxExactRollWeight = 0.01;
// The video's length: two turns of the roll, three of the scale.
constexpr size_t VideoFrames = 120;
// The motions reported, the whole video first.
constexpr RigidMotions Motions[] = {RigidMotions::All, RigidMotions::Roll,
                                    RigidMotions::Scale, RigidMotions::Shift};

// A front end's first face, moved to each later frame by the motion that
// made it: frame i's map after the inverse of frame 0's.
class MovedFirstFace : public FaceFinder {
 public:
  MovedFirstFace(std::unique_ptr<FaceFinder> front, RigidMotions motions)
      : front_(std::move(front)), motions_(motions) {}

  std::optional<FoundFace> Find(const cv::Mat& frame) override {
    const size_t at = frame_++;
    if (at == 0) {
      first_ = front_->Find(frame);
      const cv::Matx23d toFirst = MapAt(0);
      cv::invertAffineTransform(toFirst, fromFirst_);
      firstScale_ = Scale(toFirst);
      return first_;
    }
    if (!first_) return std::nullopt;
    const cv::Matx23d toFrame = MapAt(at);
    const auto move = [&](double x, double y) {
      const double px =
          fromFirst_(0, 0) * x + fromFirst_(0, 1) * y + fromFirst_(0, 2);
      const double py =
          fromFirst_(1, 0) * x + fromFirst_(1, 1) * y + fromFirst_(1, 2);
      return Point2{toFrame(0, 0) * px + toFrame(0, 1) * py + toFrame(0, 2),
                    toFrame(1, 0) * px + toFrame(1, 1) * py + toFrame(1, 2)};
    };
    FoundFace face = *first_;
    if (face.mesh) {
      // The mesh's depth is in its image's pixels: it scales with them.
      const double scale = Scale(toFrame) / firstScale_;
      for (Point3& p : *face.mesh) {
        const Point2 q = move(p.x, p.y);
        p = {q.x, q.y, p.z * scale};
      }
      face.box = BoxAround(*face.mesh);
    } else {
      for (Point2& p : face.landmarks) p = move(p.x, p.y);
      face.box = BoxAround(face.landmarks);
    }
    return face;
  }
  // The face never leaves; the front end saw only the first frame.
  void Search() override {}

 private:
  static double Scale(const cv::Matx23d& m) {
    return std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0));
  }
  cv::Matx23d MapAt(size_t frame) const {
    return test::RigidMotionMap(
        test::RigidMotionAt(frame, VideoFrames, motions_));
  }

  std::unique_ptr<FaceFinder> front_;
  RigidMotions motions_;
  size_t frame_ = 0;
  std::optional<FoundFace> first_;
  cv::Matx23d fromFirst_;
  double firstScale_ = 1.0;
};

struct Column {
  std::string name;
  bool exact = false;
  RunLog log;
  std::array<double, KX_CHANNEL_COUNT> largest{};
};

// Each front end, and each one's exact landmarks, over the video of
// `motions`.
std::vector<Column> RunMotion(const std::string& portrait,
                              const FrontEndModels& models,
                              RigidMotions motions) {
  const kx::toolkit::ScratchFile video(
      std::filesystem::temp_directory_path().string(), ".avi");
  if (!test::RigidMotionClip(portrait, video.path(), VideoFrames, motions)) {
    throw std::runtime_error("cannot make the rigid-motion video from " +
                             portrait);
  }
  TrackOptions options;
  options.recalibrate = Recalibration::Never;
  std::vector<Column> columns;
  for (const char* name : FrontEndNames) {
    for (const bool exact : {false, true}) {
      std::unique_ptr<FaceFinder> finder = MakeFrontEnd(name, models);
      if (exact) {
        finder = std::make_unique<MovedFirstFace>(std::move(finder), motions);
      }
      Column c;
      c.name = std::string(name) + (exact ? ", exact" : "");
      c.exact = exact;
      c.log = LogRun(video.path(), *finder, options);
      c.largest = LargestWeights(c.log);
      columns.push_back(std::move(c));
    }
  }
  return columns;
}

void PrintChannels(const std::vector<Column>& columns) {
  std::printf("%-34s", "rigid motion, --smooth off");
  for (const Column& c : columns) std::printf(" %12s", c.name.c_str());
  std::printf("\n%-34s", "frames with a face");
  for (const Column& c : columns) {
    std::printf("      %3llu/%-3llu",
                static_cast<unsigned long long>(c.log.found()),
                static_cast<unsigned long long>(c.log.summary.frames));
  }
  std::printf("\n");
  const char* const* names = columns[0].log.summary.channelNames;
  std::vector<int> met(columns.size(), 0);
  for (int i = 0; i < KX_CHANNEL_COUNT; ++i) {
    std::printf("%-34s", (std::string(names[i]) + " largest |w|").c_str());
    for (size_t k = 0; k < columns.size(); ++k) {
      const bool ok = columns[k].largest[i] <= MaxRigidWeight;
      met[k] += ok;
      std::printf(" %11.3f%s", columns[k].largest[i], ok ? " " : "*");
    }
    std::printf("\n");
  }
  std::printf("%-34s", "channels within 0.10 (of 18)");
  for (int m : met) std::printf(" %12d", m);
  std::printf("\n* marks a miss of %.2f\n\n", MaxRigidWeight);
}

}  // namespace

int main(int argc, char** argv) {
  return ReportMain(
      argc, argv, "kx_rigid_motion_figures",
      "PORTRAIT DLIB_MODEL MESH_MODELS_DIR", 3,
      [](const std::vector<std::string>& args) {
        const FrontEndModels models{args[1], args[2]};
        std::vector<std::vector<Column>> byMotion;
        for (RigidMotions motions : Motions) {
          byMotion.push_back(RunMotion(args[0], models, motions));
        }
        PrintChannels(byMotion[0]);
        std::printf("%-34s", "largest channel, by motion");
        for (const Column& c : byMotion[0]) {
          std::printf(" %12s", c.name.c_str());
        }
        std::printf("\n");
        for (size_t m = 0; m < byMotion.size(); ++m) {
          std::printf("%-34s", test::NameOf(Motions[m]));
          for (const Column& c : byMotion[m]) {
            std::printf(" %12.3f",
                        *std::max_element(c.largest.begin(), c.largest.end()));
          }
          std::printf("\n");
        }
        // The one figure held here: both adapters put the points in the
        // face's own frame, so a roll moved exactly reads nothing (a fault
        // in that, or in the exact motion, shows here first).
        int status = 0;
        for (size_t m = 0; m < byMotion.size(); ++m) {
          if (Motions[m] != RigidMotions::Roll) continue;
          for (const Column& c : byMotion[m]) {
            const double largest =
                *std::max_element(c.largest.begin(), c.largest.end());
            if (c.exact && largest > MaxExactRollWeight) {
              std::fprintf(stderr,
                           "%s reads %.3f on the roll alone, where the points "
                           "in the face's own frame read at most %.2f\n",
                           c.name.c_str(), largest, MaxExactRollWeight);
              status = 1;
            }
          }
        }
        return status;
      });
}
