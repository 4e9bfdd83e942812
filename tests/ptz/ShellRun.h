// Tests that drive a client of others: a command line through the shell,
// with its standard output and exit status.
#ifndef XQTRACK_TESTS_PTZ_SHELLRUN_H
#define XQTRACK_TESTS_PTZ_SHELLRUN_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace xqptztest {

struct ShellRun {
  int status = -1;  // the exit status; -1 when it did not start or ended by a signal
  std::string out;
};

inline ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) run.out += buf;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace xqptztest

#endif  // XQTRACK_TESTS_PTZ_SHELLRUN_H
