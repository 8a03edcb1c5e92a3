/*
 * Splits, normalises and hashes single addresses for the stores: the domain is copied out of the
 * view, the normalised copy is lower-cased and then trimmed, and the digest is written to a
 * 33-byte buffer.
 */
#include "engines/stores/address_list.h"

#include "base/checksum_md5.h"

bool DomainPartOf(std::string_view address, String& domain) {
  domain.Empty();
  if (!address.empty() && address.back() == '\n') address.remove_suffix(1);
  if (address.find('\n') != std::string_view::npos) return false;
  const size_t at = address.find('@', 1);
  if (at == std::string_view::npos || at + 1 >= address.size()) return false;
  domain.append(address.data() + at + 1, static_cast<int>(address.size() - at - 1));
  return true;
}

String NormalisedAddress(std::string_view address, bool trim) {
  String text;
  text.append(address.data(), static_cast<int>(address.size()));
  if (text.GetData() == nullptr) text = "";
  text.MakeLower();
  if (trim) text.Trim();
  return text;
}

String Md5Hex(const String& text) {
  char hex[33] = "";
  MD5Thread(text.GetData() ? text.GetData() : "", hex);
  return String(hex);
}
