/*
 * Checks that FillReplyTemplate puts the value only into the first %s, copies every other %
 * sequence as it stands, and treats a null value or template as empty.
 */
#include "core/replytemplate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReplyTemplate, OnlyTheFirstSlotIsFilledAndNothingIsAFormat) {
  struct Case {
    const char* templ;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"421 <%s> Service not available\r\n", "mx.example.org", "421 <mx.example.org> Service not available\r\n"},
      {"554 5.7.7 %s %s\r\n", "first", "554 5.7.7 first %s\r\n"},
      {"550 %n %d %x 100%% %s", "v", "550 %n %d %x 100%% v"},
      {"530 Relaying not allowed\r\n", "unused", "530 Relaying not allowed\r\n"},
      {"%s", "%s%n", "%s%n"},
      {"%s", nullptr, ""},
      {"", "v", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    // The buffer starts non-empty, so each expectation also shows that earlier content is
    // replaced.
    String out("left over");
    EXPECT_STREQ(FillReplyTemplate(out, c.templ, c.value), c.expected);
  }
  String out;
  EXPECT_STREQ(FillReplyTemplate(out, nullptr, "v"), "");
}

}  // namespace
