/*
 * Finds the built bkctl program and runs a program as a child process with exactly the given
 * environment. It collects the child's standard output and error until both close or a deadline
 * passes. Problems are reported to GoogleTest with ADD_FAILURE, and the function returns whatever
 * outcome it has so far.
 */
#include "tests/support/ProgramRun.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace humvolt {

std::string BuiltBkctlPath() {
  namespace fs = std::filesystem;
  // Uses the parent of the test binary's directory, so /build/tests/x gives /build/bkctl. Reading
  // /proc/self/exe ties this to Linux.
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bkctl").string();
}

ProgramOutcome RunProgram(const std::string& path, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, double timeoutSeconds) {
  ProgramOutcome outcome;
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << path << " is missing: build it first";
    return outcome;
  }
  int out[2], err[2];
  // The pipe ends close on exec, so in the child only the copies made by dup2 survive, as
  // descriptors 1 and 2.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return outcome;
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The child's environment holds only `env` and inherits nothing from this process.
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(path.c_str(), argv.data(), envp.data());
    // 127 reports that execve itself failed.
    _exit(127);
  }
  // The write ends are closed here so that reads reach end-of-file once the child closes its
  // copies.
  close(out[1]);
  close(err[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The poll wakes at least once a second, so the deadline is checked again even when the child
    // is silent.
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) {
    kill(child, SIGKILL);
    ADD_FAILURE() << path << " did not finish within " << timeoutSeconds << " s";
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gets 128 plus the signal number, so a time-out kill gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace humvolt
