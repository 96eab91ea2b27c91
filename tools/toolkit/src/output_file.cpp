#include "kx_toolkit/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
// Signals whose default action ends the process, besides the real-time
// ones (SIGRTMIN to SIGRTMAX): each removes the pending temporary files
// first. SIGKILL and SIGSTOP cannot be caught; the rest (SIGCHLD, SIGCONT,
// SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH) leave the process running.
constexpr int FatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Those of them that a fault of the running code raises: returning from
// the handler would run the faulting instruction again, so they are never
// held off.
constexpr int FaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE, SIGSEGV, SIGSYS};

// Temporary files to remove when a fatal signal arrives. Written with those
// signals blocked, read by the handler: only async-signal-safe calls there.
struct PendingSlot {
  char path[PATH_MAX];
  volatile sig_atomic_t used;
};
PendingSlot pendingSlots[MaxPendingFiles];

// While a complete output is copied into a file with several names, a
// signal that reaches another thread waits in `deferredSignal` until the
// copy is done, as it waits, blocked, in the copying thread. Lock-free
// atomics: read by a handler that may run on any thread.
std::atomic<int> copying{0};
std::atomic<int> deferredSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

bool IsFault(int signal) {
  for (int s : FaultSignals) {
    if (s == signal) return true;
  }
  return false;
}

// The signals handled, the table and the real-time ones; without the
// faults for a mask, since a fault raised while blocked kills at once.
sigset_t HandledSignals(bool faults) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : FatalSignals) {
    if (faults || !IsFault(s)) sigaddset(&set, s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
  return set;
}

// Removes the pending files, then ends the process by `signal` itself, as
// its default action would have (the parent sees the signal, a core is
// dumped where one would have been).
void RemovePendingAndDie(int signal) {
  for (PendingSlot& slot : pendingSlots) {
    if (slot.used) unlink(slot.path);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  _exit(128 + signal);
}

extern "C" void OnFatalSignal(int signal) {
  if (copying && !IsFault(signal)) {
    deferredSignal = signal;
    return;
  }
  RemovePendingAndDie(signal);
}

// Blocks the handled signals in this thread for its lifetime, so that the
// handler never sees a slot half written.
class FatalSignalsBlocked {
 public:
  FatalSignalsBlocked() {
    const sigset_t set = HandledSignals(false);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~FatalSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// Holds the fatal signals off for its lifetime: blocked in this thread,
// deferred in the others; one that came meanwhile ends the process when
// the guard goes.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld() { copying = 1; }
  ~FatalSignalsHeld() {
    copying = 0;
    if (deferredSignal != 0) RemovePendingAndDie(deferredSignal);
  }

 private:
  FatalSignalsBlocked blocked_;
};

void InstallHandler(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return;
  // A signal that the user chose to ignore (nohup), or that a runtime
  // handles (a sanitizer's report of a fault), stays as it was.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
    return;
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  action.sa_mask = HandledSignals(true);
  sigaction(signal, &action, nullptr);
}

void InstallFatalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : FatalSignals) InstallHandler(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) InstallHandler(s);
}

void AddPending(const std::string& path) {
  if (path.size() >= PATH_MAX) return;  // mkstemp has refused it already
  const FatalSignalsBlocked blocked;
  InstallFatalHandlers();
  for (PendingSlot& slot : pendingSlots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = 1;
    return;
  }
  throw std::runtime_error("too many temporary files at once");
}

void RemovePending(const std::string& path) {
  const FatalSignalsBlocked blocked;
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
  // Seeking drains first, so that what is buffered lands where it was put;
  // a pipe or a terminal cannot seek and reports -1.
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode) override {
    if (!Drain()) return pos_type(off_type(-1));
    const int whence = direction == std::ios_base::beg   ? SEEK_SET
                       : direction == std::ios_base::cur ? SEEK_CUR
                                                         : SEEK_END;
    const off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? pos_type(off_type(-1)) : pos_type(off_type(at));
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
    return seekoff(off_type(position), std::ios_base::beg, which);
  }

 private:
  bool Drain() {
    const auto size = static_cast<size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    if (error_ == 0 && WriteAll(fd_, buffer_.data(), size)) return true;
    if (error_ == 0) error_ = errno;
    if (throws_)
      throw FileError(name_, SystemReason("cannot write", error_), error_);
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
      if (got < 0)
        throw FileError(name_, SystemReason("cannot read", errno), errno);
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
    : name_(path == "-" ? StandardOutputName : path) {
  const auto fail = [this](const char* what, int error) {
    throw FileError(name_, SystemReason(what, error), error);
  };
  // Follow links to the file finally written, so that a link stays a link.
  std::string target = path;
  int stream = path == "-" ? 1 : StandardStreamOf(path);
  struct stat status {};
  bool exists = false;
  for (int hop = 0; stream < 0; ++hop) {
    if (lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT) fail("cannot write", errno);
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      exists = true;
      break;
    }
    if (hop == MaxLinkHops) fail("cannot write", ELOOP);
    std::vector<char> link(PATH_MAX);
    const ssize_t length = readlink(target.c_str(), link.data(), link.size());
    if (length < 0) fail("cannot write", errno);
    const std::string next(link.data(), static_cast<size_t>(length));
    target = next.front() == '/' ? next : DirectoryOf(target) + "/" + next;
    stream = StandardStreamOf(target);
  }

  if (stream >= 0) {
    if (fstat(stream, &status) != 0) fail("cannot write", errno);
    exists = true;
  }
  if (exists) {
    for (const FileId& input : inputs) {
      if (input == IdOf(status)) {
        throw SameFileError(
            name_, "is the same file as an input; nothing was written");
      }
    }
  }
  if (exists && S_ISDIR(status.st_mode)) {
    throw FileError(name_, "cannot write: is a directory");
  }
  targetExists_ = exists;
  if (exists) {
    targetId_ = IdOf(status);
  } else {
    // A new file is known by the folder it goes in and its name there.
    struct stat folder {};
    if (stat(DirectoryOf(target).c_str(), &folder) != 0)
      fail("cannot create", errno);
    targetId_ = IdOf(folder);
    newName_ = BaseOf(target);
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
    {
      // Made and registered with the fatal signals blocked and their
      // handlers in place: one that came between the two would end the
      // process and leave the file behind.
      const FatalSignalsBlocked blocked;
      InstallFatalHandlers();
      fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
      if (fd_ >= 0) AddPending(temporary_);
    }
    if (fd_ >= 0) {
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
    fail(direct_ ? "cannot write" : "cannot create", error);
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

bool OutputFile::SameTarget(const OutputFile& other) const {
  return targetId_ == other.targetId_ && targetExists_ == other.targetExists_ &&
         newName_ == other.newName_;
}

void OutputFile::Checkpoint() {
  stream_->flush();
  if (direct_) return;
  if (fdatasync(fd_) != 0) {
    throw FileError(name_, SystemReason("cannot write", errno), errno);
  }
  if (!folderSynced_) {
    // The temporary file's name, once, so that it is found after a crash.
    const int folder = open(DirectoryOf(target_).c_str(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
    folderSynced_ = true;
  }
}

void OutputFile::CopyIntoLinkedTarget() {
  const auto fail = [this](const char* what, int error) {
    throw FileError(name_, SystemReason(what, error), error);
  };
  struct stat written {};
  if (fstat(fd_, &written) != 0) fail("cannot write", errno);
  const off_t size = written.st_size;
  const int in = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("cannot write", errno);
  const int out = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    close(in);
    fail("cannot write", error);
  }
  // From here to the end of the copy no signal cuts in: the file holds its
  // old content or, once the space is reserved, the new content whole.
  const FatalSignalsHeld held;
  struct stat before {};
  int error = fstat(out, &before) == 0 ? 0 : errno;
  if (error == 0 && size > 0) {
    error = posix_fallocate(out, 0, size);
    // A reservation that failed partway may have grown the file: give it
    // back its old size, which its old content fills.
    struct stat now {};
    if (error != 0 && fstat(out, &now) == 0 && now.st_size != before.st_size) {
      [[maybe_unused]] const int ignored = ftruncate(out, before.st_size);
    }
  }
  if (error != 0) {
    close(out);
    close(in);
    fail("cannot write", error);
  }
  std::vector<char> chunk(BufferSize);
  off_t at = 0;
  while (error == 0) {
    const ssize_t got = read(in, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = pwrite(out, chunk.data() + done,
                                 static_cast<size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) error = errno;
      if (put > 0) done += put;
    }
    at += got;
  }
  if (error == 0 && ftruncate(out, size) != 0) error = errno;
  if (error == 0 && fsync(out) != 0) error = errno;
  if (close(out) != 0 && error == 0) error = errno;
  close(in);
  if (error != 0) fail("cannot write", error);
  // Gone before the signals are let through again.
  unlink(temporary_.c_str());
  RemovePending(temporary_);
  committed_ = true;
}

void OutputFile::Commit() {
  stream_->flush();
  if (direct_) {
    committed_ = true;
    return;
  }
  const auto fail = [this](const char* what, int error) {
    throw FileError(name_, SystemReason(what, error), error);
  };
  if (fsync(fd_) != 0) fail("cannot write", errno);
  if (linked_) {
    // Renaming would split the file from its other names: copy the complete
    // output into the file itself instead.
    CopyIntoLinkedTarget();
    return;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0)
    fail("cannot write", errno);
  // The rename itself lasts only once the folder is on disk.
  const int folder = open(DirectoryOf(target_).c_str(), O_RDONLY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  RemovePending(temporary_);
  committed_ = true;
}

ScratchFile::ScratchFile(const std::string& directory,
                         const std::string& suffix)
    : path_(directory + "/.kx-scratch-XXXXXX" + suffix) {
  // As for an output's temporary file: no signal between making it and
  // registering it.
  const FatalSignalsBlocked blocked;
  InstallFatalHandlers();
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

bool IsClosedStandardOutput(const FileError& error) {
  return error.error() == EPIPE && error.path() == StandardOutputName;
}

void HandleFatalSignals() {
  const FatalSignalsBlocked blocked;
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 &&
      (current.sa_flags & SA_SIGINFO) == 0 &&
      (current.sa_handler == SIG_DFL || current.sa_handler == OnFatalSignal)) {
    signal(SIGPIPE, SIG_IGN);
  }
  InstallFatalHandlers();
}

void RouteStandardOutput() {
  if (standardOutput != nullptr) return;
  standardOutput = new DescriptorWriteBuffer(1, StandardOutputName, false);
  std::cout.rdbuf(standardOutput);
}

void CheckStandardOutput() {
  std::cout.flush();
  if (standardOutput != nullptr && standardOutput->error() != 0) {
    throw FileError(StandardOutputName,
                    SystemReason("cannot write", standardOutput->error()),
                    standardOutput->error());
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
    const int error = errno;
    throw FileError(StandardOutputName,
                    error != 0 ? SystemReason("cannot write", error)
                               : std::string("cannot write"),
                    error);
  }
}

}  // namespace kx::toolkit
