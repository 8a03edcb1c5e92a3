// One fuzz input as the client side of an SMTP session: the bytes arrive in
// pieces of varying size and go through command recognition and message
// holding, with an MTA that accepts every command and every DATA. What must
// hold whatever the client sends: the command buffer stays within its cap,
// the bytes held for the MTA come only from the client, and nothing crashes.
// Shared by the libFuzzer target and the unit test that replays generated
// inputs in every build.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/lauchantispam.h"
#include "tests/core/silent_events.h"

namespace smtp_session_fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

inline void run_once(const uint8_t* data, size_t size) {
  SilentEvents events;
  CLauchAntispam worker;
  worker.SetEvents(&events);
  worker.m_doingrespose = true;
  size_t to_mta = 0;
  for (size_t at = 0; at < size;) {
    // The first byte of each piece sets the size of the piece.
    const size_t piece = 1 + data[at] % 64;
    const size_t count = piece < size - at ? piece : size - at;
    worker.TakeClientBytes(reinterpret_cast<const char*>(data + at), static_cast<int>(count));
    at += count;
    for (int pass = 0; pass < 64; ++pass) {
      worker.ReleaseLine();
      worker.PassHeldMessage();
      if (worker.Friend.out.IsEmpty()) break;
      to_mta += static_cast<size_t>(worker.Friend.out.size());
      const bool data_command = worker.Client.function == CLauchAntispam::ConnSmtp::kDataPhase && !worker.m_done;
      worker.Friend.out.Empty();
      worker.Client.in = data_command ? "354 go\r\n" : "250 ok\r\n";
      worker.Reply();
    }
    require(worker.HeldCommandBytes() <= CLauchAntispam::kMaxCommandBuffer);
    require(to_mta <= at + 64);  // nothing but the client's bytes (and no runaway copies)
  }
}

}  // namespace smtp_session_fuzz
