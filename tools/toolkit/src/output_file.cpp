#include "kx_toolkit/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <istream>
#include <vector>

namespace kx::toolkit {
namespace {

// Bytes gathered before they go to the system in one write: a long replay
// or session reaches the file in few calls.
constexpr size_t BufferSize = 1 << 16;
// Links followed before a name counts as a loop, as the kernel's own limit.
constexpr int MaxLinkHops = 40;
// Temporary files that can be pending at once (rows, session, overlay).
constexpr int MaxPendingFiles = 16;
// Signals that stop the program: each removes the pending temporary files.
constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Temporary files to remove when a stop signal arrives. Written with those
// signals blocked, read by the handler: only async-signal-safe calls there.
struct PendingSlot {
  char path[PATH_MAX];
  volatile sig_atomic_t used;
};
PendingSlot pendingSlots[MaxPendingFiles];

extern "C" void RemovePendingAndExit(int signal) {
  for (PendingSlot& slot : pendingSlots) {
    if (slot.used) unlink(slot.path);
  }
  _exit(128 + signal);
}

// Blocks the stop signals for its lifetime, so the handler never sees a
// slot half written.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : StopSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

void InstallStopHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : StopSignals) {
    struct sigaction current {};
    sigaction(s, nullptr, &current);
    // A signal the user chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemovePendingAndExit;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

void AddPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return;  // mkstemp has refused it already
  const StopSignalsBlocked blocked;
  InstallStopHandlers();
  for (PendingSlot& slot : pendingSlots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = 1;
    return;
  }
  throw std::runtime_error("too many temporary files at once");
}

void RemovePending(const std::string& path) {
  const StopSignalsBlocked blocked;
  for (PendingSlot& slot : pendingSlots) {
    if (slot.used && path == slot.path) slot.used = 0;
  }
}

// Writes all of `size` bytes, through interruptions and short writes.
bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// A stream buffer over a descriptor it does not own. The first write that
// fails throws FileError naming `name`, which a stream whose exceptions
// include badbit passes on; a buffer made with `throws` false keeps the
// error for `error()` and fails the stream instead.
class DescriptorWriteBuffer : public std::streambuf {
 public:
  DescriptorWriteBuffer(int fd, std::string name, bool throws = true)
      : fd_(fd), name_(std::move(name)), buffer_(BufferSize), throws_(throws) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  // The errno of the first write that failed, or 0.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const auto size = static_cast<size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (error_ == 0 && WriteAll(fd_, buffer_.data(), size)) return true;
    if (error_ == 0) error_ = errno;
    if (throws_) throw FileError(name_, SystemReason("cannot write", error_));
    return false;
  }

  int fd_;
  std::string name_;
  std::vector<char> buffer_;
  bool throws_;
  int error_ = 0;
};

// What std::cout writes through, once RouteStandardOutput has run.
DescriptorWriteBuffer* standardOutput = nullptr;

class DescriptorReadBuffer : public std::streambuf {
 public:
  DescriptorReadBuffer(int fd, std::string name)
      : fd_(fd), name_(std::move(name)), buffer_(BufferSize) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }

 protected:
  int_type underflow() override {
    for (;;) {
      const ssize_t got = read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw FileError(name_, SystemReason("cannot read", errno));
      setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
      return got == 0 ? traits_type::eof()
                      : traits_type::to_int_type(buffer_[0]);
    }
  }

 private:
  int fd_;
  std::string name_;
  std::vector<char> buffer_;
};

FileId IdOf(const struct stat& status) {
  return {status.st_dev, status.st_ino};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor that a name of the process's own streams stands for
// (/dev/stdout, /dev/fd/3, /proc/self/fd/1), or -1.
int StandardStreamOf(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length) continue;
    int fd = 0;
    for (size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9' || fd > 100000) return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

mode_t CurrentUmask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

std::string SystemReason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return IdOf(status);
}

InputFile::InputFile(const std::string& path)
    : name_(path == "-" ? "standard input" : path) {
  int fd = 0;
  if (path != "-") {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(name_, SystemReason("cannot open", errno));
  }
  struct stat status {};
  if (fstat(fd, &status) == 0) {
    id_ = IdOf(status);
    if (S_ISREG(status.st_mode)) size_ = static_cast<uint64_t>(status.st_size);
    if (S_ISDIR(status.st_mode)) {
      close(fd);
      throw FileError(name_, "cannot open: is a directory");
    }
  }
  buffer_ = std::make_unique<DescriptorReadBuffer>(fd, name_);
  stream_ = std::make_unique<std::istream>(buffer_.get());
  stream_->exceptions(std::ios::badbit);
  // Standard input stays open: the process owns it, not this object.
  if (fd != 0) fd_ = fd;
}

InputFile::~InputFile() {
  if (fd_ >= 0) close(fd_);
}

OutputFile::OutputFile(const std::string& path,
                       const std::vector<FileId>& inputs)
    : name_(path == "-" ? "standard output" : path) {
  // Follow links to the file finally written, so that a link stays a link.
  std::string target = path;
  int stream = path == "-" ? 1 : StandardStreamOf(path);
  struct stat status {};
  bool exists = false;
  for (int hop = 0; stream < 0; ++hop) {
    if (lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT)
        throw FileError(name_, SystemReason("cannot write", errno));
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      break;
    }
    if (hop == MaxLinkHops)
      throw FileError(name_, SystemReason("cannot write", ELOOP));
    std::vector<char> link(PATH_MAX);
    const ssize_t length = readlink(target.c_str(), link.data(), link.size());
    if (length < 0) throw FileError(name_, SystemReason("cannot write", errno));
    const std::string next(link.data(), static_cast<size_t>(length));
    target = next.front() == '/' ? next : DirectoryOf(target) + "/" + next;
    stream = StandardStreamOf(target);
  }

  if (stream >= 0) {
    if (fstat(stream, &status) != 0) {
      throw FileError(name_, SystemReason("cannot write", errno));
    }
    exists = true;
  }
  if (exists) {
    for (const FileId& input : inputs) {
      if (input == IdOf(status)) {
        throw FileError(name_,
                        "is the same file as an input; nothing was written");
      }
    }
  }
  if (exists && S_ISDIR(status.st_mode)) {
    throw FileError(name_, "cannot write: is a directory");
  }

  direct_ = stream >= 0 || (exists && !S_ISREG(status.st_mode));
  if (stream >= 0) {
    fd_ = fcntl(stream, F_DUPFD_CLOEXEC, 3);
  } else if (direct_) {
    // O_TRUNC means nothing to a device or FIFO; O_NOCTTY keeps a terminal
    // from becoming the process's controlling one.
    fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } else {
    temporary_ = DirectoryOf(target) + "/." + BaseOf(target) + ".XXXXXX";
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ >= 0) {
      AddPending(temporary_);
      // Keep the target's permission bits (and, where allowed, its owner);
      // a new file gets what the umask gives any new file.
      const mode_t mode =
          exists ? (status.st_mode & 07777) : (0666 & ~CurrentUmask());
      fchmod(fd_, mode);
      if (exists &&
          (status.st_uid != geteuid() || status.st_gid != getegid())) {
        [[maybe_unused]] const int ignored =
            fchown(fd_, status.st_uid, status.st_gid);
      }
      linked_ = exists && status.st_nlink > 1;
    }
  }
  if (fd_ < 0) {
    const int error = errno;
    temporary_.clear();
    throw FileError(
        name_, SystemReason(direct_ ? "cannot write" : "cannot create", error));
  }
  target_ = target;
  buffer_ = std::make_unique<DescriptorWriteBuffer>(fd_, name_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  stream_->exceptions(std::ios::badbit);
}

OutputFile::~OutputFile() {
  if (direct_ && !committed_) {
    // What was written so far still reaches a pipe or terminal, as it
    // would have line by line: nothing to undo there.
    try {
      stream_->flush();
    } catch (...) {
    }
  }
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty() && !committed_) {
    unlink(temporary_.c_str());
    RemovePending(temporary_);
  }
}

void OutputFile::Commit() {
  stream_->flush();
  if (direct_) {
    committed_ = true;
    return;
  }
  const auto fail = [this](const char* what, int error) {
    throw FileError(name_, SystemReason(what, error));
  };
  if (fsync(fd_) != 0) fail("cannot write", errno);
  if (linked_) {
    // Renaming would split the file from its other names: copy the complete
    // output into the file itself instead.
    const int in = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    std::vector<char> chunk(BufferSize);
    bool ok = in >= 0 && out >= 0;
    int error = errno;
    while (ok) {
      const ssize_t got = read(in, chunk.data(), chunk.size());
      if (got <= 0) {
        ok = got == 0 && fsync(out) == 0;
        error = errno;
        break;
      }
      ok = WriteAll(out, chunk.data(), static_cast<size_t>(got));
      error = errno;
    }
    if (in >= 0) close(in);
    if (out >= 0 && close(out) != 0 && ok) {
      ok = false;
      error = errno;
    }
    if (!ok) fail("cannot write", error);
  } else {
    if (rename(temporary_.c_str(), target_.c_str()) != 0)
      fail("cannot write", errno);
    // The rename itself lasts only once the folder is on disk.
    const int folder = open(DirectoryOf(target_).c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
  }
  RemovePending(temporary_);
  if (linked_) unlink(temporary_.c_str());
  committed_ = true;
}

ScratchFile::ScratchFile(const std::string& directory,
                         const std::string& suffix)
    : path_(directory + "/.kx-scratch-XXXXXX" + suffix) {
  const int fd =
      mkostemps(path_.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    throw FileError(directory,
                    SystemReason("cannot create a temporary file", errno));
  }
  close(fd);
  AddPending(path_);
}

ScratchFile::~ScratchFile() {
  unlink(path_.c_str());
  RemovePending(path_);
}

void ScratchFile::CopyTo(std::ostream& out) const {
  InputFile in(path_);
  out << in.stream().rdbuf();
}

void RouteStandardOutput() {
  if (standardOutput != nullptr) return;
  standardOutput = new DescriptorWriteBuffer(1, "standard output", false);
  std::cout.rdbuf(standardOutput);
}

void CheckStandardOutput() {
  std::cout.flush();
  if (standardOutput != nullptr && standardOutput->error() != 0) {
    throw FileError("standard output",
                    SystemReason("cannot write", standardOutput->error()));
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    throw FileError("standard output", errno != 0
                                           ? SystemReason("cannot write", errno)
                                           : std::string("cannot write"));
  }
}

}  // namespace kx::toolkit
