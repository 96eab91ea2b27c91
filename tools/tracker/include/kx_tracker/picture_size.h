// The size a picture states in its header, read by the library that
// decodes its kind, without decoding the pixels: a picture too large for
// memory is refused before it is decoded.
#ifndef KX_TRACKER_PICTURE_SIZE_H_
#define KX_TRACKER_PICTURE_SIZE_H_

#include <cstdint>
#include <string>

namespace kx::tracker {

// The largest picture or video frame kxmap track decodes when not told
// otherwise (--max-pixels): 8192 x 8192 pixels, 192 MiB as 8-bit BGR.
constexpr uint64_t DefaultMaxPixels = uint64_t{8192} * 8192;

struct PictureSize {
  uint64_t width = 0;
  uint64_t height = 0;
};

// What stops a picture of `width` x `height` from being decoded under
// `maxPixels`: "20000 x 20000 pixels is over the limit of 67108864 (8192 x
// 8192; --max-pixels raises it)"; empty when it may be.
std::string SizeFault(uint64_t width, uint64_t height, uint64_t maxPixels);

// The size in the header of the picture `path`, by its content (as OpenCV
// chooses its decoder): PNG (libpng), JPEG (libjpeg), TIFF (libtiff),
// WebP (libwebp), and BMP and PBM/PGM/PPM, whose few header fields OpenCV
// reads itself. Throws std::runtime_error, "PATH: cannot read the image:
// REASON", for a file that cannot be read, is of another kind or has a
// broken header.
PictureSize ReadPictureSize(const std::string& path);

// Why the picture `path` cannot be decoded under `maxPixels`, or empty:
// what ReadPictureSize throws or SizeFault says, after "path: ".
std::string PictureFault(const std::string& path, uint64_t maxPixels);

}  // namespace kx::tracker

#endif  // KX_TRACKER_PICTURE_SIZE_H_
