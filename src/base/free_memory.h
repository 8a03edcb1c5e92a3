// Hands the allocator's free pages back to the system, so that a burst of
// large buffers does not stay in the process's resident size.
#pragma once

void GiveBackFreeMemory();
