// What the byte-code machine decoded once and keeps while it stands
// (machine.cpp): combined steps, short runs of instructions that it does as
// one step when no hook is installed, by program word; and the variables a
// direct self-call saves, by function scope.
//
// Both hold addresses of variables and constants, and stand while the
// scopes and the program are as they were when decoded: the scopes forget
// everything whenever one is created or destroyed or a table grows, and the
// machine at each entry from the host, which may have rewritten the
// program. During a run the program is taken as fixed, as the machine's
// cached view of its words already takes it; native code that rewrites
// words of a running program is not seen by runs already decoded.
#pragma once

#include <cstdint>
#include <vector>

class Interpreter;
class NameSpace;
class Variable;

struct CombinedStep {
  enum Kind {
    NONE,            // not a combinable run: the instruction runs alone
    UPDATE,          // pushv x, push y, add|sub, popv x
    PUSH_RESULT,     // pushv x, push y, add|sub|mul: pushes x op y
    COMPARE_JUMP,    // pushv x, push y, then a comparison and jz|jnz, or a comparing jump
    INCREMENT_JUMP,  // incv counter, jmp
    // incv counter, jmp to a COMPARE_JUMP run (the step of a counting loop
    // and its test)
    INCREMENT_COMPARE_JUMP,
  };
  uint64_t key = 0;  // stamp and operand word of the first instruction
  int kind = NONE;
  int op = 0;         // UPDATE, PUSH_RESULT: the opcode; COMPARE_JUMP: relation 0 (eq) to 5 (gt)
  int next = 0;       // where the run goes on (COMPARE_JUMP: when the relation holds)
  int otherwise = 0;  // COMPARE_JUMP: where it goes on when the relation does not hold
  int jump = 0;       // INCREMENT_COMPARE_JUMP: the jump's target, the start of the test
  Variable* x = nullptr;
  const Variable* y = nullptr;
  Variable* counter = nullptr;
};

// A direct self-call that the machine runs inside its caller's loop, as
// the nested activation it stands for: where the caller goes on, the stack
// depth above the caller's saved variables, and the callee's scope.
struct SelfCallFrame {
  NameSpace* scope;
  int resume;
  int mark;
};

class MachineMemo {
public:
  static constexpr int kSteps = 64;
  static constexpr int kScopes = 8;

  void forget() {
    stamp_ += uint64_t{1} << 32;
    // After 2^32 stamps a key could come back: start afresh instead.
    if (stamp_ == 0) *this = MachineMemo();
  }

  // The step that starts at operand word `pc` of the vx_pushv or vx_incv
  // before it, decoded now unless held.
  [[gnu::always_inline]] const CombinedStep& step_at(Interpreter* engine, const int* code, int pc, int size) {
    CombinedStep& step = steps_[pc & (kSteps - 1)];
    const uint64_t key = stamp_ | static_cast<uint32_t>(pc);
    if (step.key != key) decode(engine, code, pc, size, step, key);
    return step;
  }

  // The variables of `scope` and of its nested scopes in the order that
  // NameSpace::push saves them.
  const std::vector<Variable*>& saved_by(NameSpace* scope, int scope_number) {
    SavedVariables& entry = saved_[static_cast<unsigned>(scope_number) % kScopes];
    if (entry.scope != scope || entry.stamp != stamp_) list(scope, entry);
    return entry.variables;
  }

private:
  struct SavedVariables {
    uint64_t stamp = 0;
    NameSpace* scope = nullptr;
    std::vector<Variable*> variables;
  };

  void decode(Interpreter* engine, const int* code, int pc, int size, CombinedStep& step, uint64_t key) const;
  void list(NameSpace* scope, SavedVariables& entry) const;

  CombinedStep steps_[kSteps];
  SavedVariables saved_[kScopes];
  uint64_t stamp_ = uint64_t{1} << 32;
};
