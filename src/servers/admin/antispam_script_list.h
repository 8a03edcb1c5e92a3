#pragma once

class CConfig;

// Edits of the antispam script list, section "VX_SCRIPT", values
// "order|file" under vx_0, vx_1, ... of the configuration's INI text held
// in memory; the file changes with a later SaveConfig, the running list
// with a later ReadConfig. Each edit holds the INI text's lock throughout,
// so two edits at once never write under one key.
namespace antispam_script_list {

constexpr const char* kSection = "VX_SCRIPT";

// Appends "order|name" under the first vx_N that is absent or empty (the
// reader stops there, so anything behind it would never be read). 0 when
// the name is one the antispam host refuses (absolute, "\", a ".."
// segment), or is already listed in the loaded list or in the text.
int Add(CConfig& config, const char* name, int order);
// Removes the entries of that file; the others, malformed values included,
// are written back in order from vx_0. 1.
int Remove(CConfig& config, const char* name);

}  // namespace antispam_script_list
