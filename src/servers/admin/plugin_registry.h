#pragma once

class VX_Array;

// The registry of installed plug-ins: "/plugin.cfg" under the application
// directory, section "INSTALLED", values "uniqueID|folder" under pi_0,
// pi_1, ... without a gap (readers stop at the first empty value).
//
// Each call reads, changes and saves the file as one step under a lock of
// the process, so two administration connections never lose each other's
// change; a save follows the save rule.
namespace plugin_registry {

constexpr const char* kFile = "/plugin.cfg";
constexpr const char* kSection = "INSTALLED";

// Writes entry under the first key whose value is empty or already equal
// to it (a plug-in registered before keeps its place). True when saved.
bool Register(const char* entry);
// Drops every value equal to entry and renumbers the others from pi_0.
// True when saved.
bool Unregister(const char* entry);
// Adds uniqueID -> folder of every well-formed registered value to array
// (not emptied first); an absent file adds nothing.
void List(VX_Array* array);

}  // namespace plugin_registry
