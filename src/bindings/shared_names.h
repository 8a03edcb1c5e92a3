#pragma once

#include "class_call.h"
#include "creeq.h"
#include "extern_class.h"
#include "raw_pointers.h"
#include "vx_inconde.h"
#include "vx_string.h"
#include "vx_tempo.h"

// A binding that calls a member of the base B on the base part of a Host:
// the object is converted to B* first, so the call is made on a B, as with
// a direct call (a member pointer of B converted to one of Host would be
// called on the Host object, which the sanitizer's type check refuses).
template <class Host, auto Member>
struct OnBase;

template <class Host, class B, class R, class... A, R (B::*Member)(A...)>
struct OnBase<Host, Member> {
  static ExternClassFunctionBase<Host>* Binding(const char* defaults) {
    return new ExternClassCall<Host, R, A...>(
        [](Host* host, A... a) -> R { return (static_cast<B*>(host)->*Member)(a...); }, defaults);
  }
};

// Adds the 44 script names that every host script class offers, each bound
// to the method of the host's VX_String, VX_InConde, VX_Tempo or CREeq part.
// Host derives from all four. Only DateTimeFormat (time) and REeq (options)
// may leave their last argument out. A raw stream piece is read only as far
// as the pointer's known room.
template <class Host>
void AddSharedNames(ExternClass<Host>* host) {
  host->addClassFunction("SubStr", OnBase<Host, &VX_String::SubStr>::Binding(""));
  host->addClassFunction("Trim", OnBase<Host, &VX_String::Trim>::Binding(""));
  host->addClassFunction("TrimLeft", OnBase<Host, &VX_String::TrimLeft>::Binding(""));
  host->addClassFunction("TrimRight", OnBase<Host, &VX_String::TrimRight>::Binding(""));
  host->addClassFunction("TrimInternal", OnBase<Host, &VX_String::TrimInternal>::Binding(""));
  host->addClassFunction("Lc", OnBase<Host, &VX_String::Lc>::Binding(""));
  host->addClassFunction("Uc", OnBase<Host, &VX_String::Uc>::Binding(""));
  host->addClassFunction("Split", OnBase<Host, &VX_String::Split>::Binding(""));
  host->addClassFunction("Replace", OnBase<Host, &VX_String::Replace>::Binding(""));
  host->addClassFunction("Chr", OnBase<Host, &VX_String::Chr>::Binding(""));
  host->addClassFunction("Ord", OnBase<Host, &VX_String::Ord>::Binding(""));
  host->addClassFunction("CharToFloat", OnBase<Host, &VX_String::CharToFloat>::Binding(""));
  host->addClassFunction("CharToInt", OnBase<Host, &VX_String::CharToInt>::Binding(""));
  host->addClassFunction("FloatToChar", OnBase<Host, &VX_String::FloatToChar>::Binding(""));
  host->addClassFunction("IntToChar", OnBase<Host, &VX_String::IntToChar>::Binding(""));
  host->addClassFunction("FloatToInt", OnBase<Host, &VX_String::FloatToInt>::Binding(""));
  host->addClassFunction("IntToFloat", OnBase<Host, &VX_String::IntToFloat>::Binding(""));
  host->addClassFunction("StrLen", OnBase<Host, &VX_String::StrLen>::Binding(""));
  host->addClassFunction("CompareStringNoCase",
                         OnBase<Host, &VX_String::CompareStringNoCase>::Binding(""));

  host->addClassFunction("Encode64", OnBase<Host, &VX_InConde::Encode64>::Binding(""));
  host->addClassFunction("Decode64", OnBase<Host, &VX_InConde::Decode64>::Binding(""));
  host->addClassFunction("MD5", OnBase<Host, &VX_InConde::MD5>::Binding(""));
  host->addClassFunction("MD5File", OnBase<Host, &VX_InConde::MD5File>::Binding(""));
  host->addClassFunction("MD5StartStream", OnBase<Host, &VX_InConde::MD5StartStream>::Binding(""));
  host->addClassFunction("MD5UpdateStreamB", new ExternClassCall<Host, void, const void*, int>(
                                                 [](Host* h, const void* buff, int len) {
                                                   h->MD5UpdateStreamB(buff, ClampRawCount(buff, len));
                                                 },
                                                 ""));
  host->addClassFunction("MD5UpdateStream",
                         OnBase<Host, &VX_InConde::MD5UpdateStream>::Binding(""));
  host->addClassFunction("MD5FinalStream", OnBase<Host, &VX_InConde::MD5FinalStream>::Binding(""));
  host->addClassFunction("DecodeHtmlSpecialChar",
                         OnBase<Host, &VX_InConde::DecodeHtmlSpecialChar>::Binding(""));
  host->addClassFunction("EncodeHtmlSpecialChar",
                         OnBase<Host, &VX_InConde::EncodeHtmlSpecialChar>::Binding(""));
  host->addClassFunction("DeOfuscate", OnBase<Host, &VX_InConde::DeOfuscate>::Binding(""));
  host->addClassFunction("HtmlToText", OnBase<Host, &VX_InConde::HtmlToText>::Binding(""));
  host->addClassFunction("URLDecode", OnBase<Host, &VX_InConde::URLDecode>::Binding(""));
  host->addClassFunction("URLEncode", OnBase<Host, &VX_InConde::URLEncode>::Binding(""));
  host->addClassFunction("HextoInt", OnBase<Host, &VX_InConde::HextoInt>::Binding(""));

  host->addClassFunction("Time", OnBase<Host, &VX_Tempo::Time>::Binding(""));
  host->addClassFunction("DateTimeFormat",
                         OnBase<Host, &VX_Tempo::DateTimeFormat>::Binding(",0"));
  host->addClassFunction("GetTickCount", OnBase<Host, &VX_Tempo::GetTickCountT>::Binding(""));
  host->addClassFunction("Sleep", OnBase<Host, &VX_Tempo::Seelp>::Binding(""));

  host->addClassFunction("REeq", OnBase<Host, &CREeq::REeq>::Binding(",,0"));
  host->addClassFunction("$1", OnBase<Host, &CREeq::r1>::Binding(""));
  host->addClassFunction("$2", OnBase<Host, &CREeq::r2>::Binding(""));
  host->addClassFunction("$3", OnBase<Host, &CREeq::r3>::Binding(""));
  host->addClassFunction("$4", OnBase<Host, &CREeq::r4>::Binding(""));
  host->addClassFunction("$5", OnBase<Host, &CREeq::r5>::Binding(""));
}
