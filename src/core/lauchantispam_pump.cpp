// The relay loop of one session: one wait on both sockets per pass, then the
// pass's steps in their fixed order (MTA read, client write, client read,
// line release, held message, MTA write, closing checks).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/byte_text.h"
#include "core/config.h"
#include "core/lauchantispam.h"
#include "core/smtp_reply_text.h"

namespace {

bool IsOpen(const CSocketComm* socket) { return socket != nullptr && socket->IsOpen(); }

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// The pass's poll has told which side is ready: a transfer goes straight to
// the socket, without a poll of its own (a system call more per relayed
// line). -1: closed or failed; 0: nothing now.
int ReceiveNow(const CSocketComm* socket, char* bytes, int count) {
  const int fd = socket->GetSocket();
  if (fd <= 0) return -1;
  const ssize_t received = recv(fd, bytes, static_cast<size_t>(count), MSG_DONTWAIT);
  if (received > 0) return static_cast<int>(received);
  return received < 0 && WouldBlock() ? 0 : -1;
}

int SendNow(const CSocketComm* socket, const char* bytes, int count) {
  const int fd = socket->GetSocket();
  if (fd <= 0) return -1;
  const ssize_t sent = send(fd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent >= 0) return static_cast<int>(sent);
  return WouldBlock() ? 0 : -1;
}

}  // namespace

bool CLauchAntispam::WorkPending() const {
  const bool line_ready = Client.function == ConnSmtp::kCommandPhase && !m_discarding && Friend.out.IsEmpty() &&
                          m_doingrespose && FindBytes(m_DoingBuff, "\n") >= 0;
  const bool message_ready = m_done && m_mta_takes_data && Friend.out.IsEmpty() && !Friend.datastore.IsEmpty();
  const bool closing = m_closeconn_script && Client.out.IsEmpty() && m_client_sending.IsEmpty();
  // A side whose connection is gone ends the session without waiting.
  const bool side_gone =
      (Friend.con != nullptr && !Friend.con->IsOpen()) || (Client.con != nullptr && !Client.con->IsOpen());
  return line_ready || message_ready || closing || side_gone || !IhaveToRun();
}

void CLauchAntispam::WaitForSockets(int wait_ms, bool& client_readable, bool& mta_readable) {
  client_readable = mta_readable = false;
  pollfd fds[3];
  int count = 0;
  int client_slot = -1, mta_slot = -1;
  const bool client_output = !Client.out.IsEmpty() || !m_client_sending.IsEmpty();
  const bool back_pressure = m_done && Friend.datastore.size() >= m_chunk;
  const bool client_wanted = !m_closeconn_script && !back_pressure;
  if (IsOpen(Client.con) && (client_wanted || client_output)) {
    client_slot = count;
    fds[count++] = {Client.con->GetSocket(),
                    static_cast<short>((client_wanted ? POLLIN : 0) | (client_output ? POLLOUT : 0)), 0};
  }
  // A client that does not read holds the MTA back instead of the worker's memory.
  const bool mta_wanted = m_client_sending.size() < kMaxClientBacklog;
  if (IsOpen(Friend.con) && (mta_wanted || !Friend.out.IsEmpty())) {
    mta_slot = count;
    fds[count++] = {Friend.con->GetSocket(),
                    static_cast<short>((mta_wanted ? POLLIN : 0) | (Friend.out.IsEmpty() ? 0 : POLLOUT)), 0};
  }
  if (m_wake_fd >= 0) fds[count++] = {m_wake_fd, POLLIN, 0};
  if (poll(fds, count, wait_ms) <= 0) return;
  const short ready_in = POLLIN | POLLHUP | POLLERR;
  if (client_slot >= 0) client_readable = (fds[client_slot].revents & ready_in) && client_wanted;
  if (mta_slot >= 0) mta_readable = (fds[mta_slot].revents & ready_in) && mta_wanted;
}

bool CLauchAntispam::PumpPass() {
  bool client_readable = false, mta_readable = false;
  WaitForSockets(WorkPending() ? 0 : m_select_ms, client_readable, mta_readable);

  if (EndedByStop()) return false;
  // A socket object without a connection (a failed connect, a script's
  // close) reads as closed.
  if (Friend.con != nullptr && (mta_readable || !Friend.con->IsOpen())) {
    if (!ReadFromMTA() || !m_sto_lavorando.load() || EndedByInterruption()) return false;
    // The MTA's last reply ends the session: the slot is free before the
    // client reads it.
    if (SessionClosing()) ReleaseClientSlot();
  }
  if (!WriteToClient()) return false;
  if (Client.con != nullptr && (client_readable || !Client.con->IsOpen())) {
    // A stop that interrupted an event ends the session before anything
    // the event was judging goes on to the MTA.
    if (!ReadFromClient() || !m_sto_lavorando.load() || EndedByInterruption()) return false;
  }
  ReleaseLine();
  if (!m_sto_lavorando.load() || EndedByInterruption()) return false;
  PassHeldMessage();
  if (!WriteToMTA()) return false;
  if (m_closeconn_script && Client.out.IsEmpty() && m_client_sending.IsEmpty()) {
    Done();
    return false;
  }
  CConfigSnapshot config = Settings();
  const int timeout_client = config ? config->timeout_client : 0;
  if (Client.con != nullptr && !m_relay && m_last_time > 0 &&
      static_cast<int32_t>(time(nullptr) - m_last_time) > timeout_client) {
    EndWithTimeout();
    return false;
  }
  return true;
}

void CLauchAntispam::EndWithTimeout() {
  Log(1, "Connection Timeout", "CLauchAntispam::Run", "FIREWALL");
  if (Client.con != nullptr) SendOnce(Client.con, "451 Connection timeout, try later\r\n");
  CountStatistic("f3fw_timeout", 3);
  Fire("OnClientTimeOut");
  Done();
}

bool CLauchAntispam::EndedByInterruption() {
  if (EndedByStop()) return true;
  if (!m_event_ran_too_long) return false;
  EndWithTimeout();
  return true;
}

bool CLauchAntispam::EndedByStop() {
  // A stop request: the client hears why, the session ends, the thread ends.
  // The owner stops every worker's script before it waits for any thread.
  if (IhaveToRun() && !m_script_stop.Stopped()) return false;
  if (Client.con != nullptr) SendOnce(Client.con, "421 Service not available, closing transmission channel\r\n");
  Done();
  return true;
}

std::vector<char>& CLauchAntispam::ReadBuffer() {
  if (m_read_buffer.size() < static_cast<size_t>(m_chunk)) m_read_buffer.resize(static_cast<size_t>(m_chunk));
  return m_read_buffer;
}

bool CLauchAntispam::ReadFromMTA() {
  Client.in.Empty();
  std::vector<char>& buffer = ReadBuffer();
  const int received = ReceiveNow(Friend.con, buffer.data(), m_chunk);
  if (received < 0) {
    EndOnMtaClose();
    return false;
  }
  if (received == 0) return true;
  m_reply_pending.append(buffer.data(), received);
  // Replies are handled whole, so that edits and counts see every line of
  // a multi-line reply; a runaway line is passed on as it is.
  int complete = CompleteRepliesLength(m_reply_pending);
  if (complete == 0 && m_reply_pending.size() > kMaxPendingReply) complete = m_reply_pending.size();
  if (complete == 0) return true;
  MoveFront(m_reply_pending, Client.in, complete);
  Reply();
  return true;
}

bool CLauchAntispam::WriteToClient() {
  if (Client.con == nullptr) return true;
  if (!Client.out.IsEmpty()) {
    // What is handed over goes behind what is still in flight, never over it.
    LogTraffic("fr->cl : %s", Client.out);
    m_client_sending.append(Client.out);
    m_client_answered = true;
    Client.out.Empty();
  }
  if (m_client_sending.IsEmpty()) return true;
  const int sent = SendNow(Client.con, m_client_sending.GetData(), m_client_sending.size());
  if (sent < 0) {
    Log(1, "Connection is closed from Client", "CLauchAntispam::Run", "SYS");
    Done();
    return false;
  }
  DropFront(m_client_sending, sent);
  return true;
}

bool CLauchAntispam::ReadFromClient() {
  std::vector<char>& buffer = ReadBuffer();
  const int received = ReceiveNow(Client.con, buffer.data(), m_chunk);
  if (received < 0) {
    Log(1, "Connection is closed from Client", "CLauchAntispam::Run", "SYS");
    Done();
    return false;
  }
  if (received == 0) return true;
  m_last_time = time(nullptr);
  TakeClientBytes(buffer.data(), received);
  return true;
}

void CLauchAntispam::TakeClientBytes(const char* bytes, int count) {
  Friend.in.Empty();
  Friend.in.append(bytes, count);
  if (m_discarding) {
    DiscardDroppedData();
  } else if (Client.function == ConnSmtp::kDataPhase) {
    DataStore();
  } else {
    AppendCommandBytes(Friend.in);
    Friend.in.Empty();
  }
}

void CLauchAntispam::ReleaseLine() {
  if (Client.function != ConnSmtp::kCommandPhase || m_discarding || !Friend.out.IsEmpty() || !m_doingrespose) return;
  const int lf = FindBytes(m_DoingBuff, "\n");
  if (lf < 0) return;
  m_doingrespose = false;
  m_DoingLine.Empty();
  MoveFront(m_DoingBuff, m_DoingLine, lf + 1);
  Leveluno();
}

void CLauchAntispam::PassHeldMessage() {
  if (!m_done || !m_mta_takes_data || !Friend.out.IsEmpty()) return;
  // All that is held goes in one write: chunk by chunk, every chunk would
  // cost a pass and the MTA a wake-up of its own.
  MoveFront(Friend.datastore, Friend.out, Friend.datastore.size());
  if (Friend.datastore.IsEmpty() && m_fine_msg == 1) {
    m_done = false;
    m_fine_msg = 0;
    EndDataPhase();
    // The 354 answered the DATA; the next line waits for the answer to the message.
    m_doingrespose = false;
  }
  if (!Friend.out.IsEmpty()) m_last_time = time(nullptr);
}

bool CLauchAntispam::WriteToMTA() {
  if (Friend.out.IsEmpty() || Friend.con == nullptr) return true;
  const int sent = SendNow(Friend.con, Friend.out.GetData(), Friend.out.size());
  if (sent < 0) {
    EndOnMtaClose();
    return false;
  }
  DropFront(Friend.out, sent);
  return true;
}

void CLauchAntispam::SendOnce(CSocketComm* socket, const char* text) {
  socket->Send(text, static_cast<int>(strlen(text)), m_select_ms);
}
