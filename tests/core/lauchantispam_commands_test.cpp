// Command recognition on single released lines, without sockets.
#include <gtest/gtest.h>

#include "tests/core/smtp_session.h"
#include "tests/core/worker_probe.h"

using smtp_session::RecordingEvents;

namespace {

// What a single call to Leveluno produced: the events it fired, other than OnAllClientData, and
// the bytes queued for the MTA.
struct Recognised {
  std::string events;  // "Name(args)" of each event after OnAllClientData, joined by blanks
  std::string forwarded;
};

// Sets the relay flag and the current line through the probe, runs one recognition pass, then
// flattens the recorder's events into one comparable string.
Recognised Recognise(const std::string& line, bool relay, CLauchAntispam& worker, RecordingEvents& events) {
  CLauchAntispamProbe probe(worker);
  probe.relay() = relay;
  // The pointer refers to the caller's string, which stays alive until Leveluno has returned
  // within this call.
  probe.line() = line.c_str();
  worker.Leveluno();
  Recognised result;
  for (const auto& event : events.Fired()) {
    if (event.name == "OnAllClientData") continue;
    std::string args;
    // For example, the args {"mail.example", "HELO"} become "OnHelo(mail.example|HELO)".
    for (size_t i = 0; i < event.args.size(); ++i) args += (i ? "|" : "") + event.args[i];
    result.events += (result.events.empty() ? "" : " ") + event.name + "(" + args + ")";
  }
  // When nothing was queued for the MTA, a null GetData is turned into an empty string, so the
  // comparison still works.
  result.forwarded = worker.Friend.out.GetData() ? worker.Friend.out.GetData() : "";
  return result;
}

TEST(CommandRecognition, LinesFireTheirEventsAndGoToTheMtaUnchanged) {
  struct Case {
    std::string line;
    bool relay;
    std::string events;
  };
  // An empty events string means the line fired nothing beyond OnAllClientData; the relay flag
  // alone changes how source routes and postmaster are handled.
  const Case cases[] = {
      {"HELO mail.example\r\n", false, "OnHelo(mail.example|HELO)"},
      {"ehlo [192.0.2.1]\r\n", false, "OnHelo([192.0.2.1]|ehlo)"},
      {"MAIL FROM:<a@b.example> SIZE=10\r\n", false, "OnMailFrom(a@b.example)"},
      {"MAIL FROM:<>\r\n", false, "OnMailFrom()"},
      {" MAIL FROM:<a@b.example>\r\n", false, ""},
      {"MAIL FROM:<a@localhost>\r\n", false, ""},
      {"RCPT TO:<b@c.example>\r\n", false, "OnRcptTo(b@c.example)"},
      {"RCPT TO:<@r.example:b@c.example>\r\n", false, "OnRcptToError(RCPT TO:<@r.example:b@c.example>\r\n)"},
      {"RCPT TO:<@r.example:b@c.example>\r\n", true, "OnRcptTo(@r.example:b@c.example)"},
      {"RCPT TO: host!user\n", false, "OnRcptTo(user@host)"},
      {"RCPT TO: host!user\r\n", false, "OnRcptToError(RCPT TO: host!user\r\n)"},
      {"RCPT TO:<postmaster>\r\n", false, "OnRcptToError(RCPT TO:<postmaster>\r\n)"},
      {"RCPT TO:<postmaster>\r\n", true, ""},
      {"NOOP\r\n", false, "OnCommandNOOP()"},
      {"rset\r\n", false, "OnCommandRSET()"},
      {"VRFY x\r\n", false, ""},
  };
  // Each case gets a fresh worker and recorder, so no event or state carries over from an earlier
  // line.
  for (const Case& c : cases) {
    CLauchAntispam worker;
    RecordingEvents events;
    worker.SetEvents(&events);
    const Recognised got = Recognise(c.line, c.relay, worker, events);
    EXPECT_EQ(got.events, c.events) << c.line;
    // Whatever fired or failed, the line itself goes to the MTA byte for byte.
    EXPECT_EQ(got.forwarded, c.line);
    EXPECT_EQ(events.Calls("OnAllClientData").size(), 1u);
  }
}

TEST(CommandRecognition, BdatLowersTheAnalysisThresholdOnlyDownward) {
  CLauchAntispam worker;
  RecordingEvents events;
  worker.SetEvents(&events);
  Recognise("BDAT 1000 LAST\r\n", false, worker, events);
  // A BDAT size of 1000 sets the analysed length to 999 and switches the worker to the data phase.
  EXPECT_EQ(CLauchAntispamProbe(worker).analysed_length(), 999);
  EXPECT_EQ(worker.Client.function, CLauchAntispam::ConnSmtp::kDataPhase);
  // Switching back to the command phase lets the second BDAT line be recognised as a command.
  worker.Client.function = CLauchAntispam::ConnSmtp::kCommandPhase;
  Recognise("BDAT 99999999999999999999\r\n", false, worker, events);
  EXPECT_EQ(CLauchAntispamProbe(worker).analysed_length(), 999);
  // The overflowing size leaves the threshold at 999, and both calls report that value.
  EXPECT_EQ(events.Calls("OnCommandData"), (std::vector<std::string>{"999", "999"}));
}

TEST(CommandRecognition, AScriptCanRefuseALineOrEndTheSession) {
  CLauchAntispam worker;
  RecordingEvents events;
  worker.SetEvents(&events);
  events.On("OnRcptTo", [&worker](const std::vector<std::string>&) {
    worker.DropBufferToMTA();
    return 0;
  });
  EXPECT_EQ(Recognise("RCPT TO:<b@c.example>\r\n", false, worker, events).forwarded, "");

  // Returning 1 from OnAllClientData stops the line before recognition, so NOOP fires nothing and
  // nothing is forwarded.
  events.On("OnAllClientData", [](const std::vector<std::string>&) { return 1; });
  EXPECT_EQ(Recognise("NOOP\r\n", false, worker, events).forwarded, "");
  EXPECT_TRUE(events.Calls("OnCommandNOOP").empty());
}

TEST(CommandRecognition, BytesThatCameWithDataAreTheMessageUnchanged) {
  CLauchAntispam worker;
  RecordingEvents events;
  worker.SetEvents(&events);
  // The bytes received with the DATA line start with the DATA line itself, and they must reach the
  // data store unchanged.
  CLauchAntispamProbe(worker).bytes_after_line() = "DATA\r\nbody DATA\r\n";
  EXPECT_EQ(Recognise("DATA\r\n", false, worker, events).forwarded, "DATA\r\n");
  EXPECT_EQ(events.Calls("OnAllDataMessage"), std::vector<std::string>{"DATA\r\nbody DATA\r\n|0"});
  EXPECT_STREQ(worker.Friend.datastore.GetData(), "DATA\r\nbody DATA\r\n");
}

}  // namespace
