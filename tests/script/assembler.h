// A small assembler for hand-written byte code: emits instructions into an
// engine's program and names constants, variables and arrays of one scope.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"

class Assembler {
public:
  Assembler(Interpreter& engine, NameSpace* scope) : engine(engine), scope(scope) {}

  // Appends one instruction: the opcode and its operand words.
  Assembler& operator()(int opcode, std::initializer_list<int> operands = {}) {
    engine.opcodes.append(opcode);
    for (int word : operands) engine.opcodes.append(word);
    return *this;
  }
  Assembler& operator()(int opcode, int operand) { return (*this)(opcode, {operand}); }

  // Shorthands for the usual operands.
  Assembler& push(const Variable& constant) { return (*this)(vx_pushc, scope->add_constant(constant)); }

  // Word index of the next instruction.
  int here() const { return engine.opcodes.size(); }
  // A jump whose target is filled in later with `land`.
  int jump(int opcode) {
    (*this)(opcode, -1);
    return here() - 1;
  }
  void land(int hole) { engine.opcodes[hole] = here(); }

  int variable(const char* name, int type = Variable::INT) { return scope->add_variable(type, name); }
  int array(const char* name, int type = Variable::INT) { return scope->add_array(type, name); }

  Interpreter& engine;
  NameSpace* scope;
};

// A script function of `scope`: its record names a new child scope that
// holds the parameters (int values, in order) and the body's variables.
struct Function {
  Function(Assembler& as, const char* name, std::initializer_list<const char*> params)
      : as(as), ref(as.scope->add_function("int", name)), body(new NameSpace(&as.engine, as.scope)) {
    record().ns = body;
    for (const char* p : params) {
      NameSpace::NSArgument argument;
      std::snprintf(argument.name, sizeof argument.name, "%s", p);
      record().arguments.append(argument);
      parameters.append(body->add_variable(Variable::INT, p));
    }
  }

  NameSpace::NSFunction& record() { return NameSpace::function_at(&as.engine, ref); }

  // Emits the jump over the body and the parameter pops, and marks the start.
  void open() {
    skip = as.jump(vx_jmp);
    record().begin = as.here();
    for (int i = 0; i < parameters.size(); ++i) as(vx_popv, parameters[i]);
  }
  // Emits the implicit "return 0" and lands the jump over the body.
  void close() {
    as.push(0)(vx_ret);
    record().end = as.here();
    as.land(skip);
  }

  Assembler& as;
  int ref;
  NameSpace* body;
  Vector<int> parameters;
  int skip = 0;
};
