#include "kx_toolkit/pending_file.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace kx::toolkit {
namespace {

// Larger than the stream's default, so that a long session or replay goes
// to the operating system in few writes.
constexpr size_t BufferSize = 1 << 16;

}  // namespace

PendingFile::PendingFile(const std::string& path)
    : path_(path), partialPath_(path + ".partial"), buffer_(BufferSize) {
  out_.rdbuf()->pubsetbuf(buffer_.data(),
                          static_cast<std::streamsize>(buffer_.size()));
  out_.open(partialPath_, std::ios::binary | std::ios::trunc);
  if (!out_) throw std::runtime_error("cannot create " + partialPath_);
}

PendingFile::~PendingFile() {
  if (committed_) return;
  out_.close();
  std::remove(partialPath_.c_str());
}

void PendingFile::Commit() {
  out_.close();
  if (!out_) throw std::runtime_error("cannot write " + partialPath_);
  // filesystem::rename replaces an existing file on Windows too, where
  // std::rename refuses.
  std::error_code error;
  std::filesystem::rename(partialPath_, path_, error);
  if (error) {
    throw std::runtime_error("cannot rename " + partialPath_ + " to " + path_ +
                             ": " + error.message());
  }
  committed_ = true;
}

}  // namespace kx::toolkit
