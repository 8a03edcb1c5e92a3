// What overran in one load of the scripts, as every worker asks it.
#include "core/script_overruns.h"

#include <gtest/gtest.h>

namespace {

using Part = CScriptOverruns::Part;

TEST(ScriptOverruns, AnOverrunHoldsForItsLoadAndPartOnly) {
  CScriptOverruns overruns;
  overruns.Record(3, Part::TopLevel, "/scripts/antispam/a.vx");
  overruns.Record(3, Part::OnDestroyThis, "/scripts/antispam/b.vx");
  overruns.Record(2, Part::TopLevel, "/scripts/antispam/c.vx");  // a worker still on the last load
  struct Case {
    unsigned int load;
    Part part;
    const char* path;
    bool overran;
  };
  const Case before[] = {
      {3, Part::TopLevel, "/scripts/antispam/a.vx", true},
      {3, Part::OnDestroyThis, "/scripts/antispam/a.vx", false},
      {3, Part::OnDestroyThis, "/scripts/antispam/b.vx", true},
      {2, Part::TopLevel, "/scripts/antispam/a.vx", false},
      {3, Part::TopLevel, "/scripts/antispam/c.vx", false},
      {2, Part::TopLevel, "/scripts/antispam/c.vx", false},
  };
  for (const Case& c : before) EXPECT_EQ(overruns.Overran(c.load, c.part, c.path), c.overran) << c.load << c.path;

  // The next load starts with nothing overrun.
  overruns.Record(4, Part::TopLevel, "/scripts/antispam/b.vx");
  EXPECT_TRUE(overruns.Overran(4, Part::TopLevel, "/scripts/antispam/b.vx"));
  EXPECT_FALSE(overruns.Overran(4, Part::TopLevel, "/scripts/antispam/a.vx"));
  EXPECT_FALSE(overruns.Overran(3, Part::TopLevel, "/scripts/antispam/a.vx"));
}

}  // namespace
