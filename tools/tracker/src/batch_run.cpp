#include "kx_tracker/batch_run.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kx::tracker {
namespace {

namespace fs = std::filesystem;

// Exit code of a child whose run threw, and of one that could not start.
constexpr int ChildFailed = 1;

void WriteAll(int fd, const std::string& text) {
  const char* bytes = text.data();
  size_t size = text.size();
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // stderr is gone; nothing left to tell it
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// Each line of `text` led by "`name`: ".
std::string Labelled(const std::string& name, const std::string& text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    out += name + ": " + line + "\n";
  }
  return out;
}

// The child's side: runs `run`, then says everything it said at once.
[[noreturn]] void RunChild(pid_t parent, const std::string& input,
                           const std::function<int()>& run) {
  // A parent that dies (killed, not stopped by Ctrl-C, which reaches the
  // children too) takes its children with it; they remove their temporary
  // files on SIGTERM.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(128 + SIGTERM);
  std::ostringstream said;
  std::streambuf* const previous = std::cerr.rdbuf(said.rdbuf());
  int code = ChildFailed;
  try {
    code = run();
  } catch (const std::exception& e) {
    // The message names the input already, or the file it is about.
    std::string what = e.what();
    if (what.rfind(input + ": ", 0) == 0) what.erase(0, input.size() + 2);
    said << what << "\n";
  }
  std::cerr.rdbuf(previous);
  std::cout.flush();
  WriteAll(STDERR_FILENO, Labelled(input, said.str()));
  _exit(code);
}

}  // namespace

std::string OutputName(const std::string& input) {
  const fs::path path = fs::path(input).lexically_normal();
  const fs::path named = path.has_filename() ? path : path.parent_path();
  std::error_code error;
  if (fs::is_directory(path, error) || named.filename() == "." ||
      named.filename() == "..") {
    // A folder keeps its whole name; "." and ".." have none of their own.
    return fs::absolute(named, error).lexically_normal().filename().string();
  }
  return named.stem().string();
}

std::vector<std::string> OutputNames(const std::vector<std::string>& inputs) {
  std::vector<std::string> names;
  std::map<std::string, const std::string*> owner;
  for (const std::string& input : inputs) {
    names.push_back(OutputName(input));
    const auto [at, fresh] = owner.emplace(names.back(), &input);
    if (!fresh) {
      throw std::invalid_argument(*at->second + " and " + input +
                                  " would both write " + names.back() + ".*");
    }
  }
  return names;
}

std::vector<int> RunInChildren(const std::vector<std::string>& inputs,
                               unsigned jobs,
                               const std::function<int(size_t)>& run) {
  std::vector<int> codes(inputs.size(), ChildFailed);
  std::map<pid_t, size_t> running;
  const pid_t parent = getpid();
  size_t next = 0;
  while (next < inputs.size() || !running.empty()) {
    while (next < inputs.size() && running.size() < std::max(jobs, 1u)) {
      const size_t index = next++;
      // What the parent holds in its buffers must not come out twice.
      std::cout.flush();
      std::cerr.flush();
      const pid_t pid = fork();
      if (pid == 0) RunChild(parent, inputs[index], [&] { return run(index); });
      if (pid < 0) {
        std::cerr << Labelled(inputs[index], std::string("cannot start: ") +
                                                 std::strerror(errno));
        continue;
      }
      running.emplace(pid, index);
    }
    if (running.empty()) continue;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(
          std::string("waiting for the inputs' processes: ") +
          std::strerror(errno));
    }
    const auto child = running.find(pid);
    if (child == running.end()) continue;  // not one of ours
    codes[child->second] = WIFEXITED(status)     ? WEXITSTATUS(status)
                           : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                 : ChildFailed;
    running.erase(child);
  }
  return codes;
}

}  // namespace kx::tracker
