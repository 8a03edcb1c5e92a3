// The spam-trap refusal read by a real SMTP client (swaks): as one reply of
// nine lines, after which the client's next command gets its own answer.
// The same nine lines all written as final lines ("550 ") show why they
// must not be: the client takes the second line as the next answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/utility.h"
#include "engines/stores/spam_trap.h"
#include "tests/base/scratch_dir.h"

namespace {

// A one-connection SMTP peer on 127.0.0.1 that refuses RCPT of a trap with
// the given reply and accepts everything else.
class TrapPeer {
public:
  explicit TrapPeer(std::string trap_reply) : m_reply(std::move(trap_reply)) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len);
    listen(m_listen, 1);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TrapPeer() {
    m_thread.join();
    close(m_listen);
  }
  int Port() const { return m_port; }

private:
  // Waits at most 60 s for anything; a silent client ends the session.
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 60000) == 1;
  }
  // A client that already left must not end the test program with SIGPIPE.
  void Send(int fd, const std::string& text) { (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

  void Serve() {
    if (!Readable(m_listen)) return;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    Send(fd, "220 peer ready\r\n");
    std::string pending;
    char chunk[512];
    for (bool open = true; open && Readable(fd);) {
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) break;
      pending.append(chunk, static_cast<size_t>(got));
      for (size_t end; open && (end = pending.find("\r\n")) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        if (line.rfind("QUIT", 0) == 0) {
          Send(fd, "221 bye\r\n");
          open = false;
        } else if (line.rfind("RCPT", 0) == 0 && line.find("trap@") != std::string::npos) {
          Send(fd, m_reply);
        } else {
          Send(fd, "250 accepted: " + line + "\r\n");
        }
      }
    }
    close(fd);
  }

  std::string m_reply;
  int m_listen = -1;
  int m_port = 0;
  std::thread m_thread;
};

std::string RunSwaks(int port) {
  const std::string command = "timeout 120 swaks --server 127.0.0.1:" + std::to_string(port) +
                              " --from a@sender.test --to trap@local.test,ok@local.test --quit-after RCPT"
                              " --timeout 60 2>&1";
  std::string transcript;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[1024];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, out)) > 0) transcript.append(buffer, got);
    pclose(out);
  }
  return transcript;
}

// The server line swaks shows right after it sent RCPT for ok@local.test.
std::string ReplyToSecondRecipient(const std::string& transcript) {
  const size_t sent = transcript.find("RCPT TO:<ok@local.test>");
  if (sent == std::string::npos) return "<not sent>";
  const size_t line = transcript.find('\n', sent);
  const size_t end = transcript.find('\n', line + 1);
  return transcript.substr(line + 1, end - line - 1);
}

TEST(SpamTrapReply, ClientReadsTheNineLinesAsOneReply) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path("db"));
  SetAppPath(dir.Root().c_str());
  CSpam_trap traps;
  std::string all_final = traps.GetRisposta();
  for (size_t at = 0; (at = all_final.find("550-", at)) != std::string::npos;) all_final[at + 3] = ' ';

  const struct {
    std::string reply;
    const char* second_answer;
  } cases[] = {
      {traps.GetRisposta(), "250 accepted: RCPT TO:<ok@local.test>"},  // after all nine lines
      {all_final, "550 5.7.1 PER ME SI VA NE L'ETERNO DOLORE,"},
  };
  for (const auto& c : cases) {
    TrapPeer peer(c.reply);
    const std::string transcript = RunSwaks(peer.Port());
    EXPECT_NE(transcript.find("550 5.7.1"), std::string::npos) << transcript;
    EXPECT_NE(ReplyToSecondRecipient(transcript).find(c.second_answer), std::string::npos) << transcript;
  }
}

}  // namespace
