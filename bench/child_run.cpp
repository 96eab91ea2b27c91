/*
 * Spawns the program with its output on a pipe, drains and discards that output until end of file,
 * then reaps the child for its exit code and peak memory. Draining comes before waiting, since a
 * child blocked on a full pipe would never exit.
 */
#include "child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace kx::bench {

ChildRun RunChild(const std::vector<std::string>& argv,
                  const std::string& errorFile) {
  ChildRun run;
  if (argv.empty()) return run;
  int out[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 stay
  // open there.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (errorFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without this close the loop below would never see end of file, as this process would still
  // hold a write end.
  close(out[1]);
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = read(out[0], buffer.data(), buffer.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(out[0]);
  if (spawned != 0) return run;
  run.started = true;
  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return run;
  // A child killed by a signal gives -1 but still reports its peak.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;
  return run;
}

}  // namespace kx::bench
