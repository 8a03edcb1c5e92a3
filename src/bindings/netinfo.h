#pragma once

class VX_Array;

// Lists the IPv4 addresses of the machine's interfaces that are up.
class CNetInfo {
public:
  // Empties tarray, then adds each address as key and value; 1 when the
  // interface list could be read, 0 otherwise or for a null array.
  int BuildNetInfo(VX_Array* tarray);
};
