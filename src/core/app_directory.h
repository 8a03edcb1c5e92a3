#pragma once

// The application directory (CONFIG app_path; the working directory when it
// is empty) holds the log, the stores and everything else the daemon
// writes: one that is missing, is not a directory or takes no file would
// leave a daemon that closes every client without a word.
//
// Asks of the application directory set from the configuration file
// (UseConfiguredAppPath), so that start-up can refuse before anything is
// written there and before a detached daemon forks. False, with the reason
// on standard error, when the directory cannot be used.
bool ApplicationDirectoryUsable();
