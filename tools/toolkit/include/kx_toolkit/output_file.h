// Outputs as a user names them, written without harming what is already
// there. A regular file, or a name that does not exist yet, is written to a
// temporary file beside it and renamed over it only when complete (a file
// with other hard links gets the complete content copied into it, its space
// reserved first): an error or a signal midway leaves the old file as it
// was. Anything else (standard output "-", a terminal, a character device
// such as /dev/null, a FIFO) is written directly, and nothing is ever
// created beside it or renamed over it.
#ifndef KX_TOOLKIT_OUTPUT_FILE_H_
#define KX_TOOLKIT_OUTPUT_FILE_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx::toolkit {

// A fault of an input or output, named by the user's path (never by a
// temporary one): "out.csv: cannot write: No space left on device".
class FileError : public std::runtime_error {
 public:
  // `error`: the errno behind it, 0 for a fault of the program's own rules.
  FileError(const std::string& path, const std::string& what, int error = 0)
      : std::runtime_error(path + ": " + what), path_(path), error_(error) {}
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::string path_;
  int error_;
};

// The name messages give standard output ("-").
inline constexpr const char* StandardOutputName = "standard output";

// An output that is the same file as an input, or as another output of the
// same run: a mistake of the command line, refused before anything is
// written.
class SameFileError : public FileError {
 public:
  using FileError::FileError;
};

// A write to standard output that failed because its reader has gone (a
// pipe into `head`): the run fails, without a message, as a shell's own
// tools do.
bool IsClosedStandardOutput(const FileError& error);

// "<what>: <strerror(error)>".
std::string SystemReason(const char* what, int error);

// Which file a path or descriptor is, after following links.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
  }
};

// The file `path` names, links followed; empty where there is none.
std::optional<FileId> FileIdOf(const std::string& path);

// An input: a file, or standard input for "-". Throws FileError when it
// cannot be opened.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::istream& stream() { return *stream_; }
  // The path as given, "standard input" for "-": what messages name.
  const std::string& name() const { return name_; }
  const FileId& id() const { return id_; }
  // Size in bytes of a regular file; 0 for anything else.
  uint64_t size() const { return size_; }

 private:
  std::string name_;
  FileId id_;
  uint64_t size_ = 0;
  int fd_ = -1;  // closed on destruction; standard input stays open
  std::unique_ptr<std::streambuf> buffer_;
  std::unique_ptr<std::istream> stream_;
};

class OutputFile {
 public:
  // Throws FileError when `path` cannot be written, or when it is the same
  // file as one of `inputs` (checked before anything is written).
  explicit OutputFile(const std::string& path,
                      const std::vector<FileId>& inputs = {});
  // Without Commit, as when an error stops the writing midway, the
  // temporary file is removed and the target stays as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws FileError at the first write that fails.
  std::ostream& stream() { return *stream_; }
  // The path as given, "standard output" for "-".
  const std::string& name() const { return name_; }
  // True when written in place (no temporary file, no rename).
  bool direct() const { return direct_; }
  // Whether this output and `other` end in the same file: the same
  // existing file (through links, hard links or descriptors), standard
  // output both, or the same new name in the same folder.
  bool SameTarget(const OutputFile& other) const;
  // Hands what is buffered to the system and, for a file written beside its
  // target, asks for it on disk, so that a crash or a power loss keeps what
  // was written so far in the temporary file. Throws FileError.
  void Checkpoint();
  // Flushes and, for a file written beside its target, syncs it and renames
  // it over the target, keeping the target's permission bits and its links.
  // A file with other hard links gets the complete temporary file copied
  // into it: its final size reserved first (a full disk fails there, the
  // file untouched), the copy made with the fatal signals held off until it
  // is done. Throws FileError on failure, leaving the target as it was.
  void Commit();

 private:
  void CopyIntoLinkedTarget();

  std::string name_;
  std::string target_;     // the file finally written, links followed
  std::string temporary_;  // beside target_; empty when direct
  bool direct_ = false;
  bool linked_ = false;  // a file with other hard links: copied, not renamed
  bool committed_ = false;
  bool folderSynced_ = false;  // the temporary file's name is on disk
  // What SameTarget compares: the existing file, or the folder and name
  // that a new file will take.
  FileId targetId_;
  bool targetExists_ = false;
  std::string newName_;
  int fd_ = -1;
  std::unique_ptr<std::streambuf> buffer_;
  std::unique_ptr<std::ostream> stream_;
};

// A named temporary file for writers that need a path of their own (a video
// encoder), removed when destroyed and when a signal ends the program.
// `suffix` ends its name (".mp4"), for writers that go by the extension.
class ScratchFile {
 public:
  ScratchFile(const std::string& directory, const std::string& suffix);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  // Copies the file's bytes to `out`.
  void CopyTo(std::ostream& out) const;

 private:
  std::string path_;
};

// Ignores SIGPIPE, so that writing to a pipe whose reader has gone is a
// write error (EPIPE) like any other, reported and cleaned up after, and
// removes the pending temporary files on every other signal whose default
// action ends the process (a signal already ignored or handled is left as
// it is). A program calls it first thing; a host that does not still gets
// the clean-up, installed with the first temporary file.
void HandleFatalSignals();
// Sends std::cout straight to descriptor 1 through a buffer that keeps the
// reason of the first write that fails, for CheckStandardOutput. Call it
// before anything is written to std::cout.
void RouteStandardOutput();
// Flushes standard output (std::cout and C's stdout) and reports, as
// FileError naming "standard output", any write to it that failed.
void CheckStandardOutput();

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_OUTPUT_FILE_H_
