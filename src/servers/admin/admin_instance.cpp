/*
 * Manages the owned interpreter: InitScript frees any previous one first, and the destructor frees
 * it too.
 */
#include "servers/admin/admin_instance.h"

#include "script/interpreter.h"

VX_ADMIN_INSTANCE::~VX_ADMIN_INSTANCE() { DeleteScript(); }

void VX_ADMIN_INSTANCE::InitScript() {
  DeleteScript();
  m_script = new Interpreter();
}

void VX_ADMIN_INSTANCE::DeleteScript() {
  delete m_script;
  m_script = nullptr;
}
