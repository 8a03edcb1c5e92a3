#include "core/brevantcore.h"

#include "base/listenbrevant.h"
#include "engines/dns.h"

CBrevantCore::~CBrevantCore() {
  delete m_vx_listen;
  delete m_vx_dns;
}
