#pragma once

#include "core/lauchantispam.h"

// The worker's session state a test sets up or checks without a dialogue.
struct CLauchAntispamProbe {
  explicit CLauchAntispamProbe(CLauchAntispam& worker) : worker(worker) {}

  bool& relay() { return worker.m_relay; }
  int& id_conn() { return worker.m_id_conn; }
  int& analysed_length() { return worker.m_max_len; }
  String& line() { return worker.m_DoingLine; }
  String& bytes_after_line() { return worker.m_DoingBuff; }
  bool& closing() { return worker.m_closeconn_script; }

  CLauchAntispam& worker;
};
