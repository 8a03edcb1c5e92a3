// Natives that read a file a script names, given a device that never ends or
// a pipe nobody writes: each fails at once instead of holding the worker in
// native code, where no stop request reaches it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "bindings/shared_names.h"
#include "tests/bindings/script_host.h"

namespace {

// The object the script reaches as self, combining the four types in one class.
struct ReadingHost : CREeq, VX_Tempo, VX_InConde, VX_String {};

// Replaces every occurrence by searching from the start each time. If by contained mark, the loop
// would never end.
std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
  return text;
}

TEST(EndlessFiles, ReadingNativesFailPromptlyOnDevicesAndPipes) {
  ScratchDir dir;
  const std::string fifo = dir.Path("pipe");
  // A FIFO that nothing opens for writing, so a reader that blocks on it would wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string copy = dir.Path("copy");
  const struct {
    const char* native;
    const char* body;
    // The text the script prints when the native fails as expected; MD5File prints an empty text.
    const char* failed;
  } cases[] = {
      {"MD5File", "Out(self.MD5File(\"PATH\", 10));", ""},
      {"VX_FileCfg.Load", "VX_FileCfg c = new VX_FileCfg(); OutI(c.Load(\"PATH\"));", "0"},
      {"XMLParse.LoadFile", "XMLParse p = new XMLParse(); OutI(p.LoadFile(\"PATH\"));", "0"},
      {"VX_FileSystem.CopyFile", "VX_FileSystem f = new VX_FileSystem(); OutI(f.CopyFile(\"PATH\", \"COPY\"));", "0"},
      {"VX_File.Open", "VX_File f = new VX_File(); OutI(f.Open(\"PATH\", 0));", "0"},
  };
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    for (const auto& c : cases) {
      const std::string body = Replaced(Replaced(c.body, "PATH", path), "COPY", copy);
      // Each script runs on its own thread, so the main thread can give up on a native that does
      // not return.
      auto outcome = std::async(std::launch::async, [&] {
        ScriptHost host;
        auto* cls = new ExternClass0<ReadingHost>("");
        AddSharedNames(cls);
        host.Engine().addExternClass("VX_TEST_HOST", cls);
        ReadingHost self;
        host.Engine().addExternClassObject("VX_TEST_HOST", "self", &self);
        const std::string script =
            "#import(class, VX_FileCfg)\n#import(class, XMLParse)\n"
            "#import(class, VX_FileSystem)\n#import(class, VX_File)\n"
            "int main() { " +
            body + " return 0; }\n";
        const std::string loaded = host.Load(dir, script);
        return loaded.empty() ? host.Run("main") : loaded;
      });
      // A stuck worker cannot be joined, and destroying the future of std::async would block. So
      // the process exits at once after recording the failure.
      if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << c.native << " on " << path << " did not return";
        std::_Exit(1);
      }
      EXPECT_EQ(outcome.get(), c.failed) << c.native << " on " << path;
    }
  }
  // No CopyFile attempt on a device or pipe left a destination file behind.
  EXPECT_FALSE(dir.Exists("copy"));
}

}  // namespace
