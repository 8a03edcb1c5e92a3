// Whether a shared library file may be loaded into the daemon, which runs as
// root: anyone who can replace the file, or the folder it lies in, could
// otherwise run code as the daemon.
#pragma once

// True when path names an existing file that, with links followed, belongs
// to root or to the daemon's own user and is writable by neither its group
// nor others, and so are the folder that holds it and the folder of path
// itself (where a link may be swapped).
bool IsTrustedLibraryFile(const char* path);
