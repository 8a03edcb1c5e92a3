#include "base/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Other C libraries give large blocks back on their own.
void GiveBackFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
