/* The reference parser of the mail benchmark: a C function over GMime. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parses each text as a message and reads its subject, sender, content type
   and top-level part count, as the system's parser gives them; returns the
   sum of the part counts (so the work cannot be skipped). */
long gmime_parse_messages(const char* const* texts, const size_t* sizes, int count);

#ifdef __cplusplus
}
#endif
