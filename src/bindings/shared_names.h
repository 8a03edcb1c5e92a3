#pragma once

#include "bindings/class_call.h"
#include "bindings/creeq.h"
#include "bindings/raw_pointers.h"
#include "bindings/vx_inconde.h"
#include "bindings/vx_string.h"
#include "bindings/vx_tempo.h"
#include "script/extern_class.h"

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

// Binds the script name to Member, a member of one of Host's bases.
template <auto Member, class Host>
void Shared(ExternClass<Host>* host, const char* name, const char* defaults = "") {
  host->addClassFunction(name, OnBase<Host, Member>::Binding(defaults));
}

// Adds the 44 script names that every host script class offers, each bound
// to the method of the host's VX_String, VX_InConde, VX_Tempo or CREeq part.
// Host derives from all four. Only DateTimeFormat (time) and REeq (options)
// may leave their last argument out. A raw stream piece is read only as far
// as the pointer's known room.
template <class Host>
void AddSharedNames(ExternClass<Host>* host) {
  Shared<&VX_String::SubStr>(host, "SubStr");
  Shared<&VX_String::Trim>(host, "Trim");
  Shared<&VX_String::TrimLeft>(host, "TrimLeft");
  Shared<&VX_String::TrimRight>(host, "TrimRight");
  Shared<&VX_String::TrimInternal>(host, "TrimInternal");
  Shared<&VX_String::Lc>(host, "Lc");
  Shared<&VX_String::Uc>(host, "Uc");
  Shared<&VX_String::Split>(host, "Split");
  Shared<&VX_String::Replace>(host, "Replace");
  Shared<&VX_String::Chr>(host, "Chr");
  Shared<&VX_String::Ord>(host, "Ord");
  Shared<&VX_String::CharToFloat>(host, "CharToFloat");
  Shared<&VX_String::CharToInt>(host, "CharToInt");
  Shared<&VX_String::FloatToChar>(host, "FloatToChar");
  Shared<&VX_String::IntToChar>(host, "IntToChar");
  Shared<&VX_String::FloatToInt>(host, "FloatToInt");
  Shared<&VX_String::IntToFloat>(host, "IntToFloat");
  Shared<&VX_String::StrLen>(host, "StrLen");
  Shared<&VX_String::CompareStringNoCase>(host, "CompareStringNoCase");

  Shared<&VX_InConde::Encode64>(host, "Encode64");
  Shared<&VX_InConde::Decode64>(host, "Decode64");
  Shared<&VX_InConde::MD5>(host, "MD5");
  Shared<&VX_InConde::MD5File>(host, "MD5File");
  Shared<&VX_InConde::MD5StartStream>(host, "MD5StartStream");
  host->addClassFunction(
      "MD5UpdateStreamB",
      new ExternClassCall<Host, void, const void*, int>(
          [](Host* h, const void* buff, int len) { h->MD5UpdateStreamB(buff, ClampRawCount(buff, len)); }, ""));
  Shared<&VX_InConde::MD5UpdateStream>(host, "MD5UpdateStream");
  Shared<&VX_InConde::MD5FinalStream>(host, "MD5FinalStream");
  Shared<&VX_InConde::DecodeHtmlSpecialChar>(host, "DecodeHtmlSpecialChar");
  Shared<&VX_InConde::EncodeHtmlSpecialChar>(host, "EncodeHtmlSpecialChar");
  Shared<&VX_InConde::DeOfuscate>(host, "DeOfuscate");
  Shared<&VX_InConde::HtmlToText>(host, "HtmlToText");
  Shared<&VX_InConde::URLDecode>(host, "URLDecode");
  Shared<&VX_InConde::URLEncode>(host, "URLEncode");
  Shared<&VX_InConde::HextoInt>(host, "HextoInt");

  Shared<&VX_Tempo::Time>(host, "Time");
  Shared<&VX_Tempo::DateTimeFormat>(host, "DateTimeFormat", ",0");
  Shared<&VX_Tempo::GetTickCountT>(host, "GetTickCount");
  Shared<&VX_Tempo::Seelp>(host, "Sleep");

  Shared<&CREeq::REeq>(host, "REeq", ",,0");
  Shared<&CREeq::r1>(host, "$1");
  Shared<&CREeq::r2>(host, "$2");
  Shared<&CREeq::r3>(host, "$3");
  Shared<&CREeq::r4>(host, "$4");
  Shared<&CREeq::r5>(host, "$5");
}
