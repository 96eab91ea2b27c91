#include "footage.h"

#include <png.h>

#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace kx::tracker::test {
namespace {

// The grey of the blank picture; any value does, one compresses best.
constexpr png_byte BlankGrey = 128;
// The rate given to a clip that states none.
constexpr double FallbackFps = 30.0;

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
