#pragma once

class CLauchAdmin;
class Interpreter;

// Binds one command script's run to the worker that runs it: the worker and
// the script's interpreter. A script receives it as "$_this".
class VX_ADMIN_INSTANCE {
public:
  VX_ADMIN_INSTANCE() = default;
  virtual ~VX_ADMIN_INSTANCE();
  VX_ADMIN_INSTANCE(const VX_ADMIN_INSTANCE&) = delete;
  VX_ADMIN_INSTANCE& operator=(const VX_ADMIN_INSTANCE&) = delete;

  // Replaces any interpreter by a new empty one.
  void InitScript();
  void DeleteScript();

  CLauchAdmin* m_proxy = nullptr;   // not owned
  Interpreter* m_script = nullptr;  // owned
  // What "$_this" is bound to: valid for the interpreter's whole life.
  VX_ADMIN_INSTANCE* m_self = this;
};
