// The client's pool slot handed back to the listener before the session's
// last reply reaches the client: a client that reconnects as soon as it has
// read that reply finds the slot free, not the busy reply.
#include <sys/socket.h>

#include "core/lauchantispam.h"

bool CLauchAntispam::SessionClosing() const {
  // 221 is the MTA's closing reply; its close follows.
  const char* out = Client.out.GetData();
  if (Client.out.size() >= 4 && out[0] == '2' && out[1] == '2' && out[2] == '1' && (out[3] == ' ' || out[3] == '-'))
    return true;
  if (Friend.con == nullptr || !Friend.con->IsOpen()) return false;
  // An MTA that goes on its own says why (421); after a positive reply the
  // session goes on, and a look for the close would cost every reply a call.
  if (Client.out.size() >= 1 && (out[0] == '2' || out[0] == '3')) return false;
  char next = 0;
  return recv(Friend.con->GetSocket(), &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void CLauchAntispam::ReleaseClientSlot() {
  if (Client.con == nullptr || Client.con == &m_released_client || !Client.con->IsOpen()) return;
  // The descriptor moves to the worker's own socket object; the slot is
  // closed (without closing the connection) and free for the accept thread.
  m_released_client.SetHandle(Client.con->GetSocket());
  m_released_client.SetLibero(false);
  Client.con->SetHandle(0);
  Client.con->SetLibero(true);
  Client.con = &m_released_client;
}
