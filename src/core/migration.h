#pragma once

class CConfig;

// Brings the data of an older installation up to this version, once: a fresh
// key in the web pages' configuration include, the local domains' white/black
// lists and the IP embargo store converted from the old store type to text
// values, and the old connection counter carried into "countconn.dat".
//
// 1 when everything was converted; 0 when a store has an unknown header or a
// converted store could not be written. Converting only type-1 stores makes
// a repeated run after a failure harmless.
int ControlloArchivi(CConfig& config);

// True for a text usable as a store file name built from a domain: letters,
// digits, '-', '_' and single dots, not starting with a dot.
bool IsPlainDomainName(const char* name);
