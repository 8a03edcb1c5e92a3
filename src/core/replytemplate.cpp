/*
 * Splices one value into a configured reply text by plain copying, not by formatting.
 */
#include "core/replytemplate.h"

#include <cstring>

const char* FillReplyTemplate(String& out, const char* templ, const char* value) {
  out = "";
  if (templ == nullptr) return "";
  const char* slot = std::strstr(templ, "%s");
  if (slot == nullptr) {
    out = templ;
  } else {
    // Copies the text before the first "%s"; later "%s" stay as they are.
    out.append(templ, static_cast<int>(slot - templ));
    out.append(value != nullptr ? value : "");
    out.append(slot + 2);
  }
  return out.IsEmpty() ? "" : out.GetData();
}
