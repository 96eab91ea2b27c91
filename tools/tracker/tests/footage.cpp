#include "footage.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace kx::tracker::test {
namespace {

// The grey of the blank picture; any value does, one compresses best.
constexpr png_byte BlankGrey = 128;
// The rate given to a clip that states none.
constexpr double FallbackFps = 30.0;
// The centre of the astronaut's face in her 512 x 512 portrait, pixels: the
// point the rigid-motion video turns and scales the portrait about.
constexpr double PortraitFaceX = 225.0;
constexpr double PortraitFaceY = 125.0;
// The portrait's scale in the rigid-motion video before its own change: the
// face about 200 pixels wide in the 640 x 480 frame, so that at its
// smallest it is still some 75 pixels wide in the detector's half-size copy.
constexpr double PortraitScale = 1.7;
// Periods of the three motions over the video's length: none a multiple of
// another, so that the tilts meet every size and place.
constexpr double RollCycles = 2.0;
constexpr double ScaleCycles = 3.0;
constexpr double ShiftXCycles = 1.0;
constexpr double ShiftYCycles = 2.5;
// The grey where the portrait does not reach.
constexpr int BackgroundGrey = 128;

std::vector<cv::Mat> ReadClip(const std::string& path, double& fps) {
  cv::VideoCapture in(path, cv::CAP_FFMPEG);
  fps = in.get(cv::CAP_PROP_FPS);
  if (!(fps > 0)) fps = FallbackFps;
  std::vector<cv::Mat> frames;
  for (cv::Mat frame; in.read(frame) && !frame.empty();) {
    frames.push_back(frame.clone());
  }
  return frames;
}

bool Write(const std::string& clipPath, const std::string& out, int fourcc,
           cv::Size size, size_t frames) {
  double fps = 0.0;
  const std::vector<cv::Mat> clip = ReadClip(clipPath, fps);
  if (clip.empty()) return false;
  if (size.area() == 0) size = clip.front().size();
  if (frames == 0) frames = clip.size();
  cv::VideoWriter writer(out, cv::CAP_FFMPEG, fourcc, fps, size, true);
  if (!writer.isOpened()) return false;
  cv::Mat scaled;
  for (size_t i = 0; i < frames; ++i) {
    const cv::Mat& frame = clip[i % clip.size()];
    if (frame.size() == size) {
      writer.write(frame);
    } else {
      cv::resize(frame, scaled, size, 0, 0, cv::INTER_LINEAR);
      writer.write(scaled);
    }
  }
  return true;
}

// The rows, once libpng is set up; a function of its own, so that no
// local of the caller lives across libpng's longjmp.
bool WriteRows(png_structp png, png_infop info, std::FILE* file,
               const png_byte* row, uint32_t width, uint32_t height) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Rows of one value compress as far as deflate goes at any level.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, row);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool LoopClip(const std::string& clip, const std::string& out, size_t times) {
  double fps = 0.0;
  const size_t frames = ReadClip(clip, fps).size();
  return Write(clip, out, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
               cv::Size(), frames * times);
}

bool ScaleClip(const std::string& clip, const std::string& out, int width,
               int height, size_t frames) {
  return Write(clip, out, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
               cv::Size(width, height), frames);
}

namespace {

struct NamedMotions {
  RigidMotions motions;
  const char* name;
};
constexpr NamedMotions MotionNames[] = {{RigidMotions::All, "all"},
                                        {RigidMotions::Roll, "roll"},
                                        {RigidMotions::Scale, "scale"},
                                        {RigidMotions::Shift, "shift"}};

}  // namespace

const char* NameOf(RigidMotions motions) {
  for (const NamedMotions& m : MotionNames) {
    if (m.motions == motions) return m.name;
  }
  return "";
}

std::optional<RigidMotions> RigidMotionsNamed(const std::string& name) {
  for (const NamedMotions& m : MotionNames) {
    if (name == m.name) return m.motions;
  }
  return std::nullopt;
}

RigidMotion RigidMotionAt(size_t frame, size_t frames, RigidMotions motions) {
  constexpr double Turn = 2.0 * 3.14159265358979323846;
  const double t = frames > 0 ? static_cast<double>(frame) / frames : 0.0;
  const auto shows = [&](RigidMotions one) {
    return motions == RigidMotions::All || motions == one;
  };
  RigidMotion m;
  if (shows(RigidMotions::Roll)) {
    m.roll = RigidMaxRoll * std::sin(Turn * RollCycles * t);
  }
  if (shows(RigidMotions::Scale)) {
    m.scale = 1.0 + RigidMaxScaleChange * std::sin(Turn * ScaleCycles * t);
  }
  if (shows(RigidMotions::Shift)) {
    m.shiftX =
        RigidMaxShift * RigidFrameWidth * std::sin(Turn * ShiftXCycles * t);
    m.shiftY =
        RigidMaxShift * RigidFrameHeight * std::cos(Turn * ShiftYCycles * t);
  }
  return m;
}

cv::Matx23d RigidMotionMap(const RigidMotion& m) {
  // About the face's centre, turned clockwise by `roll` (y runs down) and
  // scaled, the face's centre put at the frame's centre plus the shift.
  const double c = std::cos(m.roll) * m.scale * PortraitScale;
  const double s = std::sin(m.roll) * m.scale * PortraitScale;
  const double tx = 0.5 * (RigidFrameWidth - 1) + m.shiftX;
  const double ty = 0.5 * (RigidFrameHeight - 1) + m.shiftY;
  return {c, -s, tx - c * PortraitFaceX + s * PortraitFaceY,
          s, c,  ty - s * PortraitFaceX - c * PortraitFaceY};
}

cv::Mat RigidMotionFrame(const cv::Mat& portrait, const RigidMotion& m) {
  cv::Mat frame;
  cv::warpAffine(portrait, frame, RigidMotionMap(m),
                 cv::Size(RigidFrameWidth, RigidFrameHeight), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar::all(BackgroundGrey));
  return frame;
}

bool RigidMotionClip(const std::string& portrait, const std::string& out,
                     size_t frames, RigidMotions motions) {
  const cv::Mat picture = cv::imread(portrait, cv::IMREAD_COLOR);
  if (picture.empty() || frames == 0) return false;
  const cv::Size size(RigidFrameWidth, RigidFrameHeight);
  cv::VideoWriter writer(out, cv::CAP_FFMPEG,
                         cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                         FallbackFps, size, true);
  if (!writer.isOpened()) return false;
  for (size_t i = 0; i < frames; ++i) {
    writer.write(RigidMotionFrame(picture, RigidMotionAt(i, frames, motions)));
  }
  return true;
}

std::vector<Shot> MultiShot(const std::string& clipPath,
                            const std::string& portraitPath,
                            const std::string& facePath,
                            const std::string& out) {
  const cv::Size size(320, 240);
  double fps = 0.0;
  const std::vector<cv::Mat> clip = ReadClip(clipPath, fps);
  const cv::Mat portrait = cv::imread(portraitPath, cv::IMREAD_COLOR);
  const cv::Mat face = cv::imread(facePath, cv::IMREAD_COLOR);
  if (clip.size() < 68 || portrait.empty() || face.empty()) return {};
  cv::VideoWriter writer(out, cv::CAP_FFMPEG,
                         cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size,
                         true);
  if (!writer.isOpened()) return {};
  std::vector<Shot> shots;
  size_t written = 0;
  // A shot of `frames` frames, frame i drawn by `draw`.
  const auto shot = [&](const std::string& what, bool newFace, size_t frames,
                        const std::function<void(size_t, cv::Mat&)>& draw) {
    shots.push_back({what, written, frames, newFace});
    cv::Mat frame;
    for (size_t i = 0; i < frames; ++i, ++written) {
      draw(i, frame);
      writer.write(frame);
    }
  };
  const auto clipAt = [&](size_t from, double scale, cv::Point2d at,
                          bool mirror) {
    return [&, from, scale, at, mirror](size_t i, cv::Mat& frame) {
      const cv::Mat matrix =
          (cv::Mat_<double>(2, 3) << (mirror ? -scale : scale), 0,
           mirror ? at.x + scale * 160 : at.x, 0, scale, at.y);
      frame = cv::Mat(size, CV_8UC3, cv::Scalar(90, 110, 100));
      cv::warpAffine(clip[from + i], frame, matrix, size, cv::INTER_LINEAR,
                     cv::BORDER_TRANSPARENT);
    };
  };
  // A still picture scaled by `scale` with its point `centre` (the face)
  // at the frame's centre, drifting by `drift` pixels a frame and growing
  // by a thousandth.
  const auto still = [&](const cv::Mat& picture, cv::Point2d centre,
                         double scale, cv::Point2d drift) {
    return [&, centre, scale, drift](size_t i, cv::Mat& frame) {
      const double s = scale * (1.0 + 0.001 * static_cast<double>(i));
      const double t = static_cast<double>(i);
      const cv::Mat matrix =
          (cv::Mat_<double>(2, 3) << s, 0,
           size.width / 2.0 - s * centre.x + drift.x * t, 0, s,
           size.height / 2.0 - s * centre.y + drift.y * t);
      cv::warpAffine(picture, frame, matrix, size, cv::INTER_AREA,
                     cv::BORDER_REPLICATE);
    };
  };
  shot("the talking clip", true, 68, clipAt(0, 2.0, {0, 0}, false));
  shot("the clip again from frame 20", false, 48,
       clipAt(20, 2.0, {0, 0}, false));
  shot("its mirror", true, 48, clipAt(0, 2.0, {0, 0}, true));
  shot("the clip scaled down, in a corner", true, 48,
       clipAt(0, 1.0, {150, 110}, false));
  // Each face about as large as the clip's man, who is 100 pixels high.
  shot("the portrait, drifting", true, 48,
       still(portrait, {240, 110}, 0.8, {0.4, 0.2}));
  shot("a still face, drifting", true, 48,
       still(face, {402, 185}, 1.1, {-0.4, 0.1}));
  shot("the talking clip again", true, 48, clipAt(0, 2.0, {0, 0}, false));
  return shots;
}

bool WriteBlankPng(const std::string& out, uint32_t width, uint32_t height) {
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  const std::vector<png_byte> row(width, BlankGrey);
  const bool written =
      info != nullptr && WriteRows(png, info, file, row.data(), width, height);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && written;
}

}  // namespace kx::tracker::test
