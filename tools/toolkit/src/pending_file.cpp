#include "kx_toolkit/pending_file.h"

#include <cstdio>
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
  if (std::rename(partialPath_.c_str(), path_.c_str()) != 0) {
    throw std::runtime_error("cannot rename " + partialPath_ + " to " + path_);
  }
  committed_ = true;
}

}  // namespace kx::toolkit
