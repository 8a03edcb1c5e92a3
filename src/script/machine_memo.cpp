/*
 * Decodes, for the byte-code machine's memo, the run of instructions that starts at one operand
 * word into a combined step, and lists the variables that a function scope and its nested scopes
 * save. decode reads the opcode before `pc` and the words after it, then resolves the references
 * it finds through NameSpace into variable and constant addresses. Any run that does not match a
 * known shape, or names a reference that does not resolve, leaves the step as NONE. list walks a
 * scope tree in the same order as NameSpace::push and stamps the result with the memo's current
 * stamp.
 */
#include "script/machine_memo.h"

#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"

namespace {

// Relies on the comparison opcodes being contiguous from vx_eq to vx_gt, so `op - vx_eq` gives the
// relation number.
bool is_comparison(int op) { return op >= vx_eq && op <= vx_gt; }
bool is_comparing_jump(int op) { return op >= vx_jeq && op <= vx_jgt; }

// The operand of a vx_pushc or vx_pushv, or null for a bad reference.
const Variable* pushed_value(Interpreter* engine, int op, int ref) {
  if (op == vx_pushc) return NameSpace::find_constant(engine, ref);
  NameSpace::NSVariable* record = NameSpace::find_variable(engine, ref);
  return record ? &record->variable : nullptr;
}

}  // namespace

// Only a run whose words all lie inside the program and whose references
// all resolve is combined: every fault is left to the plain instructions.
void MachineMemo::decode(Interpreter* engine, const int* code, int pc, int size, CombinedStep& step,
                         uint64_t key) const {
  // The step is cleared but keyed before any early return, so a failed decode is kept as NONE and
  // is not decoded again until the stamp changes.
  step = CombinedStep();
  step.key = key;
  NameSpace::NSVariable* x = NameSpace::find_variable(engine, code[pc]);
  if (!x) return;
  // `code[pc - 1]` is the opcode whose operand is at `pc`; an incv is laid out as incv ref, jmp
  // target.
  if (code[pc - 1] == vx_incv) {
    if (pc + 2 >= size || code[pc + 1] != vx_jmp) return;
    const int target = code[pc + 2];
    step.kind = CombinedStep::INCREMENT_JUMP;
    step.counter = &x->variable;
    step.next = target;
    // When the jump target is not a pushv with its operand inside the program, the step stays
    // INCREMENT_JUMP.
    if (target < 0 || target + 1 >= size || code[target] != vx_pushv) return;
    CombinedStep test;
    // The test's first opcode is a vx_pushv, so this nested decode cannot take the incv branch
    // again and recurses only one level.
    decode(engine, code, target + 1, size, test, 0);
    if (test.kind != CombinedStep::COMPARE_JUMP) return;
    step.kind = CombinedStep::INCREMENT_COMPARE_JUMP;
    step.jump = target;
    step.op = test.op;
    step.next = test.next;
    step.otherwise = test.otherwise;
    step.x = test.x;
    step.y = test.y;
    return;
  }
  // Layout: pushv x at pc-1 and pc, push y at pc+1 and pc+2, and the third opcode at pc+3.
  if (pc + 3 >= size) return;
  const int second = code[pc + 1];
  if (second != vx_pushc && second != vx_pushv) return;
  const int third = code[pc + 3];
  // The word after the third instruction, and whether one more follows.
  const int fourth = pc + 4 < size ? code[pc + 4] : vx_nop;
  const bool fifth = pc + 5 < size;
  // Counts as an UPDATE only when the popv writes back to the same reference word that was pushed;
  // any other add or sub falls to PUSH_RESULT.
  if ((third == vx_add || third == vx_sub) && fourth == vx_popv && fifth && code[pc + 5] == code[pc]) {
    step.kind = CombinedStep::UPDATE;
    step.op = third;
    step.next = pc + 6;
  } else if (is_comparison(third) && (fourth == vx_jz || fourth == vx_jnz) && fifth) {
    step.kind = CombinedStep::COMPARE_JUMP;
    step.op = third - vx_eq;
    step.next = fourth == vx_jnz ? code[pc + 5] : pc + 6;
    step.otherwise = fourth == vx_jnz ? pc + 6 : code[pc + 5];
  } else if (third == vx_add || third == vx_sub || third == vx_mul) {
    step.kind = CombinedStep::PUSH_RESULT;
    step.op = third;
    step.next = pc + 4;
  } else if (is_comparing_jump(third) && pc + 4 < size) {
    step.kind = CombinedStep::COMPARE_JUMP;
    step.op = third - vx_jeq;
    step.next = fourth;
    step.otherwise = pc + 5;
  } else {
    return;
  }
  step.x = &x->variable;
  step.y = pushed_value(engine, second, code[pc + 2]);
  if (!step.y) step.kind = CombinedStep::NONE;
}

namespace {

// Collects depth-first, with a scope's own variables before its children's, which matches the
// order in which NameSpace::push pushes them.
void collect_saved(NameSpace* scope, std::vector<Variable*>& out) {
  for (int i = 0; i < scope->variables.size(); ++i) out.push_back(&scope->variables[i].variable);
  for (int i = 0; i < scope->childs.size(); ++i) collect_saved(scope->childs[i], out);
}

}  // namespace

void MachineMemo::list(NameSpace* scope, SavedVariables& entry) const {
  entry.scope = scope;
  // Stamping the entry ties it to the current stamp, so a later forget() makes saved_by rebuild
  // the list.
  entry.stamp = stamp_;
  entry.variables.clear();
  collect_saved(scope, entry.variables);
}
