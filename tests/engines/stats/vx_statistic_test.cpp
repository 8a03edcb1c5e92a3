// Scripts that import VX_Statistic: counting, listing, and statistics files,
// which a script reaches only inside the application's db folder.
#include "engines/stats/vx_statistic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/utility.h"
#include "engines/stats/statistics_day.h"
#include "tests/bindings/script_host.h"

namespace {

// Fixture that calls AddStatisticScriptClass, then points the application path at a scratch root
// holding db and db/past. Relative names such as "db/x.stc" therefore resolve inside that root.
class StatisticScript : public ::testing::Test {
protected:
  void SetUp() override {
    AddStatisticScriptClass();
    SetAppPath(app.Root().c_str());
    // Both folders must exist before a run. A name under a folder that does not exist is refused,
    // as the "db/missing/x.stc" case shows, so db/past is made here for the names that use it.
    mkdir(app.Path("db").c_str(), 0700);
    mkdir(app.Path("db/past").c_str(), 0700);
  }

  // Loads the script and runs its main: what it reported, or the failure.
  std::string Run(const std::string& body) {
    // Each call builds its own host, so one run's loaded script does not share a host with the
    // next.
    ScriptHost host;
    const std::string failed =
        host.Load(scripts, "#import(class, VX_Statistic)\n#import(class, HashArray)\nint main() {\n" + body +
                               "\n  return 0;\n}\n");
    // Load returns an empty string on success. Any other text is the failure, and it is returned
    // in place of the run's output, so a script that fails to load shows up as a mismatch with the
    // expected output.
    return failed.empty() ? host.Run("main") : failed;
  }

  ScratchDir app;
  ScratchDir scripts;
};

// Expected output traced step by step. The first Save gives 0 because no file has been chosen yet.
// Loading the absolute name of a file that does not exist gives 0 but still chooses it, so the
// next Save gives 1. Reset empties the items, so the array count is 0. The relative Load of the
// same file gives 1. The two adds of f1tot_conn sum to 2.000, and the single add of 1.5 shows as
// 1.500.
TEST_F(StatisticScript, CountsListsSavesAndLoads) {
  const std::string file = app.Path("db/DAY_2026-12-13.stc");
  EXPECT_EQ(Run("  VX_Statistic s = new VX_Statistic();\n"
                "  HashArray a = new HashArray();\n"
                "  s.AddItem(\"only_name\");\n"
                "  s.AddItem(\"f11_bayes_spam\", 11, 0, 1.5);\n"
                "  s.AddItem(\"f1tot_conn\", 1, 0, 0, 1);\n"
                "  s.AddItem(\"f1tot_conn\", 1, 0, 0, 1);\n"
                "  OutI(s.Save());\n"
                "  OutI(s.Load(\"" +
                file +
                "\"));\n"
                "  OutI(s.Save());\n"
                "  s.Reset();\n"
                "  s.PopulatedArray(a);\n"
                "  OutI(a.GetRecordCount());\n"
                "  OutI(s.Load(\"db/DAY_2026-12-13.stc\"));\n"
                "  s.PopulatedArray(a);\n"
                "  Out(a.GetS(\"only_name\"));\n"
                "  Out(a.GetS(\"f11_bayes_spam\"));\n"
                "  Out(a.GetS(\"f1tot_conn\"));\n"),
            "0|0|1|0|1|0.000|0|1.500|11|2.000|1");
  // The native loader reads the script's saved file and finds three items, one per distinct name
  // added.
  CStatitiche_Day back;
  ASSERT_EQ(back.Load(file.c_str()), 1);
  EXPECT_EQ(back.GetCount(), 3);
}

TEST_F(StatisticScript, FilesOutsideTheDbFolderAreRefused) {
  app.Put("secret.stc", "do not touch");
  app.Put("db/kept.stc",
          std::string("\x05\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00k\x01\x00\x00\x00\x00\x00\x80\x3f", 21));
  // The link lies inside db but points at the file outside it. Its Load is refused, so a name is
  // judged by where it resolves, not by how it is spelled.
  ASSERT_EQ(symlink(app.Path("secret.stc").c_str(), app.Path("db/link.stc").c_str()), 0);
  // Each refused Load leaves the file of the accepted one in place, so the
  // following Save writes there and nowhere else.
  EXPECT_EQ(Run("  VX_Statistic s = new VX_Statistic();\n"
                "  OutI(s.Load(\"" +
                app.Path("db/kept.stc") +
                "\"));\n"
                "  OutI(s.Load(\"" +
                app.Path("secret.stc") +
                "\"));\n"
                "  OutI(s.Load(\"" +
                app.Path("db/../secret.stc") +
                "\"));\n"
                "  OutI(s.Load(\"db/../secret.stc\"));\n"
                "  OutI(s.Load(\"../secret.stc\"));\n"
                "  OutI(s.Load(\"db/link.stc\"));\n"
                "  OutI(s.Load(\"db\"));\n"
                "  OutI(s.Load(\"/etc/passwd\"));\n"
                "  OutI(s.Load(0));\n"
                "  s.AddItem(\"k\", 1, 0, 0, 1);\n"
                "  OutI(s.Save());\n"),
            "1|0|0|0|0|0|0|0|0|1");
  // The file outside db is unchanged, so no refused Load moved the target of the final Save.
  EXPECT_EQ(app.Get("secret.stc"), "do not touch");
  CStatitiche_Day kept;
  ASSERT_EQ(kept.Load(app.Path("db/kept.stc").c_str()), 1);
  // The script's add of k shows up in kept.stc, the only file Load accepted, and k reads back as
  // 2.
  EXPECT_FLOAT_EQ(kept.GetValueByName("k"), 2);
}

// Each accepted name comes back as an absolute path under the app root with ".." collapsed, so
// db/past/../x.stc becomes db/x.stc. Each refused name leaves resolved empty.
TEST_F(StatisticScript, NamesInsideTheDbFolder) {
  const struct {
    std::string name;
    bool accepted;
    std::string resolved;
  } cases[] = {
      {app.Path("db/DAY_2026-12-14.stc"), true, app.Path("db/DAY_2026-12-14.stc")},
      {"db/new.stc", true, app.Path("db/new.stc")},
      {"db/past/old.stc", true, app.Path("db/past/old.stc")},
      {app.Path("db/past/../x.stc"), true, app.Path("db/x.stc")},
      {"db/missing/x.stc", false, ""},
      {"db/", false, ""},
      {"db/.", false, ""},
      {"db/past/..", false, ""},
      {app.Path("dbx/x.stc"), false, ""},
      {"x.stc", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // Starting from "stale" checks that a refused name clears the output rather than keeping
    // earlier contents.
    String resolved("stale");
    EXPECT_EQ(IsStatisticsFileName(c.name.c_str(), resolved), c.accepted) << c.name;
    // GetData may be null for an empty String, so it is mapped to "" before comparing.
    EXPECT_STREQ(resolved.GetData() ? resolved.GetData() : "", c.resolved.c_str()) << c.name;
  }
  String resolved;
  // With no application path set, even a plain db name is refused. The path is then set back to
  // the scratch root.
  SetAppPath("");
  EXPECT_FALSE(IsStatisticsFileName("db/new.stc", resolved));
  SetAppPath(app.Root().c_str());
}

}  // namespace
