#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/base/scratch_dir.h"
#include "tests/core/daemon_program.h"

namespace {

const uid_t kNobody = 65534;
const std::string kSizes = "SHORT size 2 \nINT   size 4 \nUINT  size 4 \nLONG  size 8 \n";

// Command lines that end before any start condition is checked. They run
// without a configuration file and without root rights.
TEST(CommandLine, OptionsAndTheirErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
    int exit_code;
  };
  const Case cases[] = {
      {{"-T"}, kSizes + "OK", 0},
      {{"--test"}, kSizes + "OK", 0},
      {{"first", "-test"}, kSizes + "OK", 0},                   // one free argument is accepted
      {{"-T", "-x"}, kSizes + "unknown option \"-x\"\n\n", 1},  // options act in order
      {{"-"}, "unknown option \"-\"\n\n", 1},
      {{"-d"}, "unknown option \"-d\"\n\n", 1},  // case-sensitive
      {{"-Test"}, "unknown option \"-Test\"\n\n", 1},
      {{"first", "second"}, "too many arguments\n", 1},
      {{"a", "b", "-T"}, "too many arguments\n", 1},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.arguments) line += a + " ";
    SCOPED_TRACE(line);
    DaemonProgram program(c.arguments, {"BREVANT_CONF=/nonexistent/brevant.conf"}, kNobody);
    const DaemonProgram::Result result = program.Run();
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_code, c.exit_code);
  }
}

TEST(CommandLine, StartConditions) {
  ScratchDir dir;
  chmod(dir.Root().c_str(), 0755);  // readable by the unprivileged case
  dir.Put("conf", "[CONFIG]\r\n");
  const std::string conf = "BREVANT_CONF=" + dir.Path("conf");
  struct Case {
    std::vector<std::string> environment;
    uid_t user;
    std::string output;
  };
  const Case cases[] = {
      {{"BREVANT_CONF=" + dir.Path("missing.conf")}, 0, "ERROR: " + dir.Path("missing.conf") + " FILE NOT FOUND !!!\n"},
      {{conf}, kNobody, "ERROR: Brevant Antispam must be run by root. !!!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    DaemonProgram program({"--debug"}, c.environment, c.user);
    const DaemonProgram::Result result = program.Run();
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_code, 1);
  }
}

// The client library comes from the configured application directory, and a
// library that cannot be loaded is reported without failing.
TEST(CommandLine, PluginCheckLoadsFromTheApplicationDirectory) {
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\n");
  DaemonProgram program({"-pluginerror", "-unknown"}, {"BREVANT_CONF=" + dir.Path("conf")});
  const DaemonProgram::Result result = program.Run();
  EXPECT_EQ(result.output.rfind("plugin dlopen fail: " + dir.Root() + "//libdll/libmysql.so", 0), 0u) << result.output;
  EXPECT_EQ(result.exit_code, 0);
}

// With the database client library in place it is loaded and unloaded in
// silence.
TEST(CommandLine, PluginCheckWithTheClientLibrary) {
  const std::string library = "/usr/lib/x86_64-linux-gnu/libmariadb.so.3";
  if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << library << " not installed";
  ScratchDir dir;
  dir.Put("conf", "[CONFIG]\r\napp_path=" + dir.Root() + "\r\n");
  mkdir(dir.Path("libdll").c_str(), 0755);
  ASSERT_EQ(symlink(library.c_str(), dir.Path("libdll/libmysql.so").c_str()), 0);
  DaemonProgram program({"-pluginerror"}, {"BREVANT_CONF=" + dir.Path("conf")});
  const DaemonProgram::Result result = program.Run();
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
