// Running programs for the tests: the celdump binary and others, in a
// folder, with a time limit, their output and the files they made (POSIX
// systems).
#include "support/harness.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace test {

std::string celdump_binary() { return CELDUMP_BINARY; }

Run run_celdump_in(const std::string& dir, const std::vector<std::string>& args, double time_limit) {
  return run_program_in(celdump_binary(), dir, args, time_limit);
}

// The other fields of RunOptions keep their defaults.
Run run_program_in(const std::string& bin, const std::string& dir, const std::vector<std::string>& args,
                   double time_limit) {
  RunOptions options;
  options.time_limit = time_limit;
  return run_program(bin, dir, args, options);
}

// Notes the names in `dir`, starts the program there, collects its output until both pipes end and
// the process is gone, or kills it at the deadline, then reaps it and gathers the new entries.
// There is no PATH search, and a relative `bin` is looked up from `dir`, because the child changes
// folder before execve.
Run run_program(const std::string& bin, const std::string& dir, const std::vector<std::string>& args,
                const RunOptions& options) {
  const double time_limit = options.time_limit;
  std::set<std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(dir)) before.insert(e.path().filename().string());

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(bin.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The environment is made before the fork: the child only calls exec.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // An inherited variable that options.env also names is left out, so the program sees one value
    // and not two entries of the same name.
    for (const auto& [n, v] : options.env) replaced = replaced || n == name;
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [n, v] : options.env) env_text.push_back(n + "=" + v);
  std::vector<char*> envp;
  // envp points into the strings of env_text, which therefore must not grow after this.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // A failed setup step ends with 127, the same code as a failed execve. _exit skips the exit
    // handlers and stdio buffers that the child inherited from the test process.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    for (const auto& [fd, path] : options.files) {
      // Relative paths start from `dir`, and without O_CREAT the path must already exist. The copy
      // made by dup2 does not carry O_CLOEXEC, so it stays open in the program.
      const int got = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (got < 0 || ::dup2(got, fd) < 0) ::_exit(127);
      ::close(got);
    }
    for (const auto& [resource, value] : options.limits) {
      struct rlimit limit {};
      ::getrlimit(resource, &limit);
      // Only the soft limit changes; getrlimit supplied the hard one. A value above the hard limit
      // makes setrlimit fail, and the run ends with 127.
      limit.rlim_cur = static_cast<rlim_t>(value);
      if (::setrlimit(resource, &limit) != 0) ::_exit(127);
    }
    // Done last, so that no open above can be given a number that is meant to be closed.
    for (int fd : options.closed) ::close(fd);
    ::execve(bin.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Run run;
  const auto deadline = start + std::chrono::duration<double>(time_limit);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  const auto signal_at = start + std::chrono::duration<double>(options.signal_after);
  // Signal 0 means none and counts as sent, so it neither reaches kill nor shortens a wait.
  bool signalled = options.signal == 0;
  auto send_signal_when_due = [&] {
    if (!signalled && std::chrono::steady_clock::now() >= signal_at) {
      ::kill(pid, options.signal);
      signalled = true;
    }
  };
  // Both pipes may be gone early (descriptors closed in the child): then
  // wait for the end of the process the same way, polling nothing.
  auto still_running = [pid] {
    siginfo_t info {};
    // WNOWAIT leaves the ended process to be reaped by wait4 below, which needs its status and
    // usage. With WNOHANG, si_pid stays 0 while the process runs.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  };
  // A pipe ends once every copy of its write end is closed, so a descendant that keeps one open
  // holds this loop until the deadline.
  while (open_fds > 0 || still_running()) {
    send_signal_when_due();
    auto until = deadline;
    // Wakes poll in time for the signal when that is due before the deadline.
    if (!signalled && signal_at < until) until = signal_at;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // At least 1 ms: 0.4 ms left would be cut to 0 and spin, and a negative timeout would make
    // poll wait without end. With no pipe left, nothing announces the exit, so the wait is capped
    // at 10 ms: 2500 ms left gives 2500 with a pipe open and 10 without.
    const int wait_ms = open_fds > 0 ? static_cast<int>(std::max<long long>(1, left.count()))
                                     : static_cast<int>(std::clamp<long long>(left.count(), 1, 10));
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores entries whose fd is negative, which is how a finished pipe drops out. A
      // hang-up still leads to a read, since output may remain in the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // One read per pipe and round serves both in turn, so a program that fills one pipe is not
      // blocked while the other is awaited. Zero bytes or an error ends the pipe.
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Pipes are still open here when the loop was left by a break, as after a timeout.
  for (auto& f : fds) if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.max_rss_kib = usage.ru_maxrss;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137, which is also the
  // code after a timeout kill.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // An entry that was there before is skipped even if the program rewrote it. New folders and
    // symbolic links are listed with empty contents.
    if (before.count(name)) continue;
    // Only regular files are read (a FIFO would never give an end).
    run.written[name] = e.symlink_status().type() == std::filesystem::file_type::regular ? read_file(e.path().string())
                                                                                         : Bytes{};
  }
  return run;
}

Run run_celdump(const std::vector<std::string>& args, const std::map<std::string, Bytes>& inputs,
                const std::vector<std::pair<std::string, std::string>>& symlinks) {
  TempDir dir;
  for (const auto& [name, bytes] : inputs) dir.write(name, bytes);
  // The links exist before run_program notes the names in the folder. Targets are stored as given,
  // so a relative one resolves from this folder and need not exist.
  for (const auto& [link, target] : symlinks) {
    if (::symlink(target.c_str(), dir.file(link).c_str()) != 0) throw std::runtime_error("symlink failed");
  }
  Run run = run_celdump_in(dir.path(), args);
  for (const auto& [link, target] : symlinks) run.written.erase(link);
  return run;
}

}  // namespace test
