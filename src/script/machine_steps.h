// Combined machine steps: short runs of instructions that the byte-code
// machine does as one step when no hook is installed (machine.cpp), kept
// decoded by program word so that a loop decodes its runs once.
//
// A decoded step holds the addresses of the variables its references name.
// It stands only while the program and the scopes are as they were when it
// was decoded, which holds until code outside the machine runs: the machine
// forgets every step at each entry from outside and after every native call
// and hook call.
#pragma once

class Interpreter;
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
  int pc = -1;  // the first instruction's operand word
  int kind = NONE;
  int op = 0;         // UPDATE, PUSH_RESULT: the opcode; COMPARE_JUMP: relation 0 (eq) to 5 (gt)
  int next = 0;       // where the run goes on (COMPARE_JUMP: when the relation holds)
  int otherwise = 0;  // COMPARE_JUMP: where it goes on when the relation does not hold
  int jump = 0;       // INCREMENT_COMPARE_JUMP: the jump's target, the start of the test
  unsigned long long stamp = 0;
  Variable* x = nullptr;
  const Variable* y = nullptr;
  Variable* counter = nullptr;
};

class CombinedSteps {
 public:
  static constexpr int kSlots = 64;

  void forget() { ++stamp_; }

  // The step that starts at operand word `pc` of the vx_pushv or vx_incv
  // before it, decoded now unless held.
  [[gnu::always_inline]] const CombinedStep& at(Interpreter* engine, const int* code, int pc, int size) {
    CombinedStep& step = slots_[pc & (kSlots - 1)];
    if (step.pc != pc || step.stamp != stamp_) decode(engine, code, pc, size, step);
    return step;
  }

 private:
  void decode(Interpreter* engine, const int* code, int pc, int size, CombinedStep& step) const;

  CombinedStep slots_[kSlots];
  unsigned long long stamp_ = 1;
};
