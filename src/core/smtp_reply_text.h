#pragma once

#include "base/str.h"

// Reading and editing the MTA's reply text.

// Length of the leading part of `pending` made of complete replies: every
// line ends in LF and the last one is a final line (no "-" after its code).
// 0 when no reply is complete yet.
int CompleteRepliesLength(const String& pending);

// Removes the EHLO keywords the proxy does not carry (CHUNKING, BINARYMIME,
// XCLIENT, XFORWARD, STARTTLS) from every 250 reply in `reply`; when the
// removed line ended its reply, the line before it becomes the final line.
void RemoveUncarriedExtensions(String& reply);

// The first line of `text` up to, not including, its first LF; empty without a LF.
String FirstLine(const String& text);
