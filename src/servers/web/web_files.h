// Mapping a requested page to a file under the document root, and reading
// it. Pages are run as root code and the daemon runs as root: a page name
// never reaches a file outside the root.
#pragma once

#include "base/str.h"

// The page's path as text: the root (or the application directory and "/"
// when the root is empty) followed by the page with its first "/" dropped
// and "%2F", "../", "~", ">", "<" and "&" rewritten.
String WebPagePath(const char* root, const char* page);

// The real path of the page's file when it may be opened: no ".." segment
// and no control byte in the rewritten name, at most 260 characters, a
// regular file whose real path (links resolved) lies under the root's real
// path. False, with real_path empty, otherwise.
bool WebOpenablePath(const char* root, const char* page, String& real_path);

enum class WebFileRead { kMissing, kTooLarge, kRead };

// Reads the page's whole file (binary) into out when it may be opened and
// is at most max_bytes long.
WebFileRead ReadWebFile(const char* root, const char* page, long max_bytes, String& out);
