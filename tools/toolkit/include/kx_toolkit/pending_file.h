// An output file that appears under its name only when complete.
#ifndef KX_TOOLKIT_PENDING_FILE_H_
#define KX_TOOLKIT_PENDING_FILE_H_

#include <fstream>
#include <string>
#include <vector>

namespace kx::toolkit {

// Writes to `path` + ".partial" (replacing any such file), which Commit
// renames to `path`. Destroyed without Commit, as when an error stops the
// writing midway, it removes the partial file: nothing incomplete is ever
// left under `path`, and a file already there stays as it was.
class PendingFile {
 public:
  // Throws std::runtime_error when the partial file cannot be created.
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }
  // Closes and renames; throws std::runtime_error on failure, leaving
  // nothing under `path`.
  void Commit();

 private:
  std::string path_;
  std::string partialPath_;
  std::vector<char> buffer_;
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace kx::toolkit

#endif  // KX_TOOLKIT_PENDING_FILE_H_
