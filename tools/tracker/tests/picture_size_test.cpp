// Picture headers read without decoding: the size of each kind OpenCV
// writes, faults named by file, and the limit that keeps a picture too
// large for memory from being decoded.
#include "kx_tracker/picture_size.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>

#include "footage.h"

namespace kx::tracker {
namespace {

namespace fs = std::filesystem;

class PictureFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("kx_picture_size_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Path(const std::string& name) const {
    return (folder_ / name).string();
  }
  std::string WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  fs::path folder_;
};

TEST_F(PictureFiles, EveryKindStatesTheSizeOpenCvDecodes) {
  // Odd sides, so that a swapped or halved field shows.
  const cv::Mat picture(23, 37, CV_8UC3, cv::Scalar(10, 120, 230));
  const cv::Mat grey(23, 37, CV_8UC1, cv::Scalar(120));
  for (const char* extension :
       {".png", ".jpg", ".tif", ".webp", ".bmp", ".pgm", ".ppm"}) {
    SCOPED_TRACE(extension);
    const std::string path = Path(std::string("p") + extension);
    ASSERT_TRUE(
        cv::imwrite(path, std::string(extension) == ".pgm" ? grey : picture));
    const cv::Mat decoded = cv::imread(path, cv::IMREAD_COLOR);
    const PictureSize size = ReadPictureSize(path);
    EXPECT_EQ(size.width, static_cast<uint64_t>(decoded.cols));
    EXPECT_EQ(size.height, static_cast<uint64_t>(decoded.rows));
    EXPECT_EQ(PictureFault(path, DefaultMaxPixels), "");
  }
  // The kind goes by the content, as OpenCV's choice of decoder does: a
  // BMP named .png is a BMP.
  ASSERT_TRUE(cv::imwrite(Path("real.bmp"), picture));
  fs::rename(Path("real.bmp"), Path("named.png"));
  EXPECT_EQ(ReadPictureSize(Path("named.png")).width, 37u);
  // Comments and any white space between the fields of a PNM header.
  const PictureSize pnm = ReadPictureSize(
      WriteBytes("c.pgm", "P5\n# made by hand\n 37\t\n23 255\n"));
  EXPECT_EQ(pnm.width, 37u);
  EXPECT_EQ(pnm.height, 23u);
}

TEST_F(PictureFiles, FaultsNameTheFileAndWhy) {
  struct Case {
    int line;
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {__LINE__, WriteBytes("text.png", "nor a picture"),
       "not a picture of a kind kxmap track reads"},
      {__LINE__, WriteBytes("cut.png", std::string("\x89PNG\r\n\x1a\n", 8)),
       "broken PNG header"},
      {__LINE__, WriteBytes("cut.jpg", "\xff\xd8\xff\xe0"),
       "broken JPEG header"},
      {__LINE__, WriteBytes("cut.tif", std::string("II*\0\x08\0\0\0", 8)),
       "broken TIFF header"},
      {__LINE__,
       WriteBytes("cut.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)),
       "broken WebP header"},
      {__LINE__, WriteBytes("cut.bmp", "BM\x36"), "broken BMP header"},
      {__LINE__, WriteBytes("cut.ppm", "P6\n37"), "broken PNM header"},
      {__LINE__, Path("missing.png"), "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string fault = PictureFault(c.path, DefaultMaxPixels);
    EXPECT_EQ(fault.rfind(c.path + ": cannot read the image: ", 0), 0u)
        << fault;
    EXPECT_NE(fault.find(c.says), std::string::npos) << fault;
  }
}

TEST(PictureLimit, RefusesWhatExceedsTheLimitOnly) {
  struct Case {
    int line;
    uint64_t width, height, maxPixels;
    const char* says;  // empty: accepted
  };
  const Case cases[] = {
      {__LINE__, 8192, 8192, DefaultMaxPixels, ""},
      {__LINE__, 100000, 600, DefaultMaxPixels, ""},  // a panorama
      {__LINE__, 8193, 8192, DefaultMaxPixels,
       "8193 x 8192 pixels is over the limit of 67108864 (8192 x 8192) "
       "pixels (--max-pixels raises it)"},
      {__LINE__, 20, 10, 199, "20 x 10 pixels is over the limit of 199 pixels"},
      {__LINE__, 20, 10, 200, ""},
      // Sides whose product would wrap round in 64 bits.
      {__LINE__, uint64_t{1} << 33, uint64_t{1} << 31, UINT64_MAX,
       "is over the limit"},
      {__LINE__, 0, 10, DefaultMaxPixels, "no pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string fault = SizeFault(c.width, c.height, c.maxPixels);
    if (*c.says == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.says), std::string::npos) << fault;
    }
  }
}

TEST_F(PictureFiles, AHugePictureIsRefusedFromItsHeader) {
  // 400 million pixels in a file of a few hundred kilobytes: decoded, 1.2 GB.
  const std::string path = Path("huge.png");
  ASSERT_TRUE(test::WriteBlankPng(path, 20000, 20000));
  EXPECT_LT(fs::file_size(path), 2u << 20);
  EXPECT_EQ(PictureFault(path, DefaultMaxPixels),
            path +
                ": 20000 x 20000 pixels is over the limit of 67108864 (8192 "
                "x 8192) pixels (--max-pixels raises it)");
  EXPECT_EQ(PictureFault(path, uint64_t{20000} * 20000), "");
}

}  // namespace
}  // namespace kx::tracker
