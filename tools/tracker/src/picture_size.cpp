/*
 * Finds a picture's width and height from its header, without decoding pixels, and checks them
 * against a pixel limit. ReadPictureSize reads the start of the file, tells the format by its
 * first bytes, and passes either the path to a reader built on libpng, libjpeg or libtiff, or the
 * bytes already read to the WebP, BMP or PNM reader. Failures are thrown as std::runtime_error
 * with the path in front. PictureFault turns both these and an excessive size into a returned
 * text, empty when the picture passes.
 */
#include "kx_tracker/picture_size.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

namespace kx::tracker {
namespace {

// Bytes read to tell a picture's kind and, for WebP, BMP and PNM, its size:
// every header those formats have fits well within them.
constexpr size_t HeadBytes = 4096;

// Callers count on this not returning: they go on without a check of their own, and
// ReadPictureSize ends with it in place of a return.
[[noreturn]] void Broken(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": cannot read the image: " + why);
}

// Closes the file on every way out, a throw from Broken included. unique_ptr skips the deleter for
// null, so fclose gets no null pointer.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) Broken(path, std::strerror(errno));
  return file;
}

// The length is passed because some signatures hold zero bytes, where a string function would
// stop. A head too short to hold the signature does not match.
bool StartsWith(const std::vector<unsigned char>& head, const char* magic,
                size_t length, size_t at = 0) {
  return head.size() >= at + length &&
         std::memcmp(head.data() + at, magic, length) == 0;
}

// Reads the header into `size`; false where libpng gave up. A function of
// its own, so that no local of the caller lives across the longjmp.
bool ReadPngHeader(png_structp png, png_infop info, std::FILE* file,
                   PictureSize* size) {
  // An error in the calls below jumps back to here, and setjmp then returns 1.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  *size = {png_get_image_width(png, info), png_get_image_height(png, info)};
  return true;
}

PictureSize PngSize(const std::string& path) {
  File file = OpenFile(path);
  // libpng's error handler must not return, so it jumps to ReadPngHeader's setjmp. Warnings are
  // dropped.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr,
      [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  if (png == nullptr) Broken(path, "cannot read the PNG header");
  png_infop info = png_create_info_struct(png);
  PictureSize size;
  const bool read =
      info != nullptr && ReadPngHeader(png, info, file.get(), &size);
  // Freed before Broken throws, as no destructor does it. `info` is null if its own creation
  // failed.
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!read) Broken(path, "broken PNG header");
  return size;
}

// `manager` must stay the first member: libjpeg hands back only a pointer to it, which error_exit
// casts to the whole struct to reach `jump`.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// As ReadPngHeader, for libjpeg.
bool ReadJpegHeader(jpeg_decompress_struct* jpeg, JpegErrors* errors,
                    std::FILE* file, PictureSize* size) {
  if (setjmp(errors->jump) != 0) return false;
  jpeg_stdio_src(jpeg, file);
  // TRUE makes a file with tables but no image an error.
  if (jpeg_read_header(jpeg, TRUE) != JPEG_HEADER_OK) return false;
  *size = {jpeg->image_width, jpeg->image_height};
  return true;
}

PictureSize JpegSize(const std::string& path) {
  File file = OpenFile(path);
  jpeg_decompress_struct jpeg{};
  JpegErrors errors{};
  // Fills in every default handler, so the two replacements must come after it. The default
  // error_exit would end the process.
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = [](j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
  };
  errors.manager.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&jpeg);
  PictureSize size;
  const bool read = ReadJpegHeader(&jpeg, &errors, file.get(), &size);
  jpeg_destroy_decompress(&jpeg);
  if (!read) Broken(path, "broken JPEG header");
  return size;
}

PictureSize TiffSize(const std::string& path) {
  // Quiet: the fault is reported once, by name.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // Returning 1 tells libtiff the message is dealt with, so its global handlers stay silent too.
  const auto quiet = [](TIFF*, void*, const char*, const char*, va_list) {
    return 1;
  };
  TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
  TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
  // The open handle has its own copy of the settings, so the options can go at once, whether or
  // not opening worked.
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) Broken(path, "broken TIFF header");
  uint32_t width = 0, height = 0;
  // Read from the first image of the file; both tags must be present.
  const bool read = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
  TIFFClose(tiff);
  if (!read) Broken(path, "broken TIFF header");
  return {width, height};
}

PictureSize WebpSize(const std::string& path,
                     const std::vector<unsigned char>& head) {
  int width = 0, height = 0;
  if (WebPGetInfo(head.data(), head.size(), &width, &height) == 0)
    Broken(path, "broken WebP header");
  return {static_cast<uint64_t>(width), static_cast<uint64_t>(height)};
}

// Reads a little-endian number of up to four bytes, the highest first: 0x80 0x02 gives 0x02, then
// 0x0280 = 640. The caller must make sure that `head` reaches at + bytes.
uint32_t Le(const std::vector<unsigned char>& head, size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | head[at + i];
  return value;
}

// The two sizes OpenCV's BMP decoder reads: the 12-byte core header's
// 16-bit ones, or the later headers' 32-bit ones (a negative height is a
// picture stored top row first).
PictureSize BmpSize(const std::string& path,
                    const std::vector<unsigned char>& head) {
  // The furthest field read below, the 32-bit height, ends at byte 26.
  if (head.size() < 26) Broken(path, "broken BMP header");
  const uint32_t headerSize = Le(head, 14, 4);
  if (headerSize == 12) return {Le(head, 18, 2), Le(head, 20, 2)};
  if (headerSize < 40) Broken(path, "broken BMP header");
  const auto width = static_cast<int32_t>(Le(head, 18, 4));
  const auto height = static_cast<int32_t>(Le(head, 22, 4));
  if (width <= 0 || height == 0) Broken(path, "broken BMP header");
  // Widened before the sign is turned, since -2147483648 has no positive 32-bit counterpart.
  const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
  return {static_cast<uint64_t>(width), static_cast<uint64_t>(rows)};
}

bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

// "P1" to "P6", then the width and the height in decimal, each after
// white space and '#' comments to the end of their line.
PictureSize PnmSize(const std::string& path,
                    const std::vector<unsigned char>& head) {
  // Starts after the 'P' and its digit, which ReadPictureSize has checked.
  size_t at = 2;
  uint64_t values[2] = {};
  for (uint64_t& value : values) {
    for (;;) {
      // A comment is skipped up to its newline, which the next round takes as white space; so
      // comments and blanks may alternate.
      if (at < head.size() && head[at] == '#') {
        while (at < head.size() && head[at] != '\n') ++at;
      } else if (at < head.size() && IsSpace(head[at])) {
        ++at;
      } else {
        break;
      }
    }
    size_t digits = 0;
    // Stops at the tenth digit, which is refused below, so an accepted value has at most nine
    // digits and cannot overflow.
    while (at < head.size() && head[at] >= '0' && head[at] <= '9' &&
           digits < 10) {
      value = value * 10 + (head[at++] - '0');
      ++digits;
    }
    if (digits == 0 || digits == 10) Broken(path, "broken PNM header");
  }
  return {values[0], values[1]};
}

}  // namespace

// An empty text means the size is accepted; a product equal to `maxPixels` still is.
std::string SizeFault(uint64_t width, uint64_t height, uint64_t maxPixels) {
  // Each side below 2^32, so the product cannot wrap.
  if (width == 0 || height == 0) return "a picture of no pixels";
  if (width <= UINT32_MAX && height <= UINT32_MAX &&
      width * height <= maxPixels)
    return "";
  std::string limit = std::to_string(maxPixels);
  if (maxPixels == DefaultMaxPixels) limit += " (8192 x 8192)";
  return std::to_string(width) + " x " + std::to_string(height) +
         " pixels is over the limit of " + limit +
         " pixels (--max-pixels raises it)";
}

PictureSize ReadPictureSize(const std::string& path) {
  std::vector<unsigned char> head(HeadBytes);
  {
    // The block closes this file before a format's reader opens it again.
    File file = OpenFile(path);
    // Cut to the bytes really read, so that the size checks see a short file's true length and not
    // the zeros behind it.
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
  }
  if (StartsWith(head, "\x89PNG\r\n\x1a\n", 8)) return PngSize(path);
  if (StartsWith(head, "\xff\xd8\xff", 3)) return JpegSize(path);
  if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4))
    return TiffSize(path);
  // RIFF also holds other kinds, such as WAV sound, so the type at byte 8 is checked too.
  if (StartsWith(head, "RIFF", 4) && StartsWith(head, "WEBP", 4, 8))
    return WebpSize(path, head);
  if (StartsWith(head, "BM", 2)) return BmpSize(path, head);
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6')
    return PnmSize(path, head);
  Broken(path,
         "not a picture of a kind kxmap track reads (PNG, JPEG, TIFF, "
         "WebP, BMP, PBM/PGM/PPM)");
}

std::string PictureFault(const std::string& path, uint64_t maxPixels) {
  try {
    const PictureSize size = ReadPictureSize(path);
    const std::string fault = SizeFault(size.width, size.height, maxPixels);
    // Only a size fault needs the path added; the errors caught below already begin with it.
    return fault.empty() ? fault : path + ": " + fault;
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

}  // namespace kx::tracker
