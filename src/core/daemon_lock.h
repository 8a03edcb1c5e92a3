#pragma once

// One daemon per application directory. A second one on the same directory
// could not listen, yet it would write the same XML log, save its older
// copies of the stores over the first one's and replace its pid file; it
// must stop before it touches any of them.
//
// Takes an exclusive lock on the lock file of the application directory set
// from the configuration file (UseConfiguredAppPath: its app_path, else the
// working directory) and holds it for the rest of the process's life. The
// lock belongs to the open file, so a child forked afterwards keeps it when
// the parent exits. The file is never deleted: a deleted lock file could be
// locked anew by one daemon while another still holds the old one. False,
// with the reason on standard error, when another process holds the lock or
// the file cannot be opened.
bool LockApplicationDirectory();
