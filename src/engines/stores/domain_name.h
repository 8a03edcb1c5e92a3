// Local domain names: the only texts that become paths of a domain's files.
#pragma once

#include "base/str.h"

// The name lower-cased (ASCII) and without blanks at either end; "" for null.
String NormalisedDomainName(const char* domain);

// True for a host name: labels of letters, digits and "-" (1 to 63
// characters, no "-" at either end) joined by single dots, 253 characters at
// most. Upper-case letters are refused: names are normalised first.
bool IsValidDomainName(const char* name);
