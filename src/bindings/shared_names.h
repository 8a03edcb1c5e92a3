#pragma once

#include "class_call.h"
#include "creeq.h"
#include "extern_class.h"
#include "raw_pointers.h"
#include "vx_inconde.h"
#include "vx_string.h"
#include "vx_tempo.h"

// Adds the 44 script names that every host script class offers, each bound
// to the method of the host's VX_String, VX_InConde, VX_Tempo or CREeq part.
// Host derives from all four. Only DateTimeFormat (time) and REeq (options)
// may leave their last argument out. A raw stream piece is read only as far
// as the pointer's known room.
template <class Host>
void AddSharedNames(ExternClass<Host>* host) {
  using Text = const char*;
  host->addClassFunction("SubStr", new ExternClassFunction3<Host, Text, Text, int, int>(&VX_String::SubStr, ""));
  host->addClassFunction("Trim", new ExternClassFunction1<Host, Text, Text>(&VX_String::Trim, ""));
  host->addClassFunction("TrimLeft", new ExternClassFunction1<Host, Text, Text>(&VX_String::TrimLeft, ""));
  host->addClassFunction("TrimRight", new ExternClassFunction1<Host, Text, Text>(&VX_String::TrimRight, ""));
  host->addClassFunction("TrimInternal", new ExternClassFunction1<Host, Text, Text>(&VX_String::TrimInternal, ""));
  host->addClassFunction("Lc", new ExternClassFunction1<Host, Text, Text>(&VX_String::Lc, ""));
  host->addClassFunction("Uc", new ExternClassFunction1<Host, Text, Text>(&VX_String::Uc, ""));
  host->addClassFunction("Split", new ExternClassFunction3<Host, Text, Text, char, int>(&VX_String::Split, ""));
  host->addClassFunction("Replace", new ExternClassFunction3<Host, Text, Text, Text, Text>(&VX_String::Replace, ""));
  host->addClassFunction("Chr", new ExternClassFunction1<Host, char, int>(&VX_String::Chr, ""));
  host->addClassFunction("Ord", new ExternClassFunction1<Host, int, char>(&VX_String::Ord, ""));
  host->addClassFunction("CharToFloat", new ExternClassFunction1<Host, float, Text>(&VX_String::CharToFloat, ""));
  host->addClassFunction("CharToInt", new ExternClassFunction1<Host, int, Text>(&VX_String::CharToInt, ""));
  host->addClassFunction("FloatToChar", new ExternClassFunction1<Host, Text, float>(&VX_String::FloatToChar, ""));
  host->addClassFunction("IntToChar", new ExternClassFunction1<Host, Text, int>(&VX_String::IntToChar, ""));
  host->addClassFunction("FloatToInt", new ExternClassFunction1<Host, int, float>(&VX_String::FloatToInt, ""));
  host->addClassFunction("IntToFloat", new ExternClassFunction1<Host, float, int>(&VX_String::IntToFloat, ""));
  host->addClassFunction("StrLen", new ExternClassFunction1<Host, int, Text>(&VX_String::StrLen, ""));
  host->addClassFunction("CompareStringNoCase",
                         new ExternClassFunction2<Host, int, Text, Text>(&VX_String::CompareStringNoCase, ""));

  host->addClassFunction("Encode64", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::Encode64, ""));
  host->addClassFunction("Decode64", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::Decode64, ""));
  host->addClassFunction("MD5", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::MD5, ""));
  host->addClassFunction("MD5File", new ExternClassFunction2<Host, Text, Text, int>(&VX_InConde::MD5File, ""));
  host->addClassFunction("MD5StartStream", new ExternClassFunction0<Host, void>(&VX_InConde::MD5StartStream, ""));
  host->addClassFunction("MD5UpdateStreamB", new ExternClassCall<Host, void, const void*, int>(
                                                 [](Host* h, const void* buff, int len) {
                                                   h->MD5UpdateStreamB(buff, ClampRawCount(buff, len));
                                                 },
                                                 ""));
  host->addClassFunction("MD5UpdateStream",
                         new ExternClassFunction1<Host, void, Text>(&VX_InConde::MD5UpdateStream, ""));
  host->addClassFunction("MD5FinalStream", new ExternClassFunction0<Host, Text>(&VX_InConde::MD5FinalStream, ""));
  host->addClassFunction("DecodeHtmlSpecialChar",
                         new ExternClassFunction1<Host, Text, Text>(&VX_InConde::DecodeHtmlSpecialChar, ""));
  host->addClassFunction("EncodeHtmlSpecialChar",
                         new ExternClassFunction1<Host, Text, Text>(&VX_InConde::EncodeHtmlSpecialChar, ""));
  host->addClassFunction("DeOfuscate", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::DeOfuscate, ""));
  host->addClassFunction("HtmlToText", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::HtmlToText, ""));
  host->addClassFunction("URLDecode", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::URLDecode, ""));
  host->addClassFunction("URLEncode", new ExternClassFunction1<Host, Text, Text>(&VX_InConde::URLEncode, ""));
  host->addClassFunction("HextoInt", new ExternClassFunction1<Host, int, Text>(&VX_InConde::HextoInt, ""));

  host->addClassFunction("Time", new ExternClassFunction0<Host, int>(&VX_Tempo::Time, ""));
  host->addClassFunction("DateTimeFormat",
                         new ExternClassFunction2<Host, Text, Text, int>(&VX_Tempo::DateTimeFormat, ",0"));
  host->addClassFunction("GetTickCount", new ExternClassFunction0<Host, int>(&VX_Tempo::GetTickCountT, ""));
  host->addClassFunction("Sleep", new ExternClassFunction1<Host, void, int>(&VX_Tempo::Seelp, ""));

  host->addClassFunction("REeq", new ExternClassFunction3<Host, int, Text, Text, int>(&CREeq::REeq, ",,0"));
  host->addClassFunction("$1", new ExternClassFunction0<Host, Text>(&CREeq::r1, ""));
  host->addClassFunction("$2", new ExternClassFunction0<Host, Text>(&CREeq::r2, ""));
  host->addClassFunction("$3", new ExternClassFunction0<Host, Text>(&CREeq::r3, ""));
  host->addClassFunction("$4", new ExternClassFunction0<Host, Text>(&CREeq::r4, ""));
  host->addClassFunction("$5", new ExternClassFunction0<Host, Text>(&CREeq::r5, ""));
}
