// Running the built tavro tool as a user does, for the tests of its commands.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tavro::test {

struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// CTest runs tests in parallel processes: every scratch file carries the process id.
inline std::string Scratch(const std::string& name) {
  return ::testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

// `tavro ARGS` with the module under test; args are passed to the shell as written.
inline ToolRun Tool(const std::string& args) {
  const std::string out = Scratch("tool_out.txt"), err = Scratch("tool_err.txt");
  const std::string cmd = std::string("TAVRO_MODULE='") + TAVRO_MODULE_PATH + "' '" +
                          TAVRO_TOOL_PATH + "' " + args + " >'" + out + "' 2>'" + err + "'";
  const int status = std::system(cmd.c_str());
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

}  // namespace tavro::test
