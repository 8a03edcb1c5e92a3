// The optimiser: one forward peephole walk over a freshly compiled program
// that folds constant expressions, fuses a comparison with a jump-when-true
// after it, and then packs every script function's body so that the
// vx_nop words left behind are not executed. Function starts and ends never
// move relative to the code around the function, so calls stay valid.
#include <algorithm>
#include <cstring>
#include <vector>

#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"

namespace {

// Native functions that are pure enough to run at load time, by the name
// under which they are registered.
constexpr const char* kFoldable[] = {"int", "float", "string", "sin", "asin", "cos",  "acos",   "tan", "atan",
                                     "log", "exp",   "sqrt",   "rsq", "rcp",  "fabs", "length", "pow"};

bool is_foldable(const char* name) {
  for (const char* f : kFoldable)
    if (std::strcmp(f, name) == 0) return true;
  return false;
}

bool is_jump(int op) { return op >= vx_jmp && op <= vx_jgt; }
bool is_comparison(int op) { return op >= vx_eq && op <= vx_gt; }

int as_int(const Variable& v) { return v.type == Variable::INT ? v.int_v : static_cast<int>(v); }

// The compare-and-jump for a comparison followed by vx_jnz: the jump of the
// same relation, which decides exactly as the pair did. A comparison
// followed by vx_jz is left as it is: the jump of the opposite relation is
// not its negation for NaN (every comparison with it is false, so a loop
// "while (x < 1)" would never end) nor for operands that cannot be compared
// (the other operator's failure text).
int fused_jump(int comparison) {
  static const int same_relation[] = {vx_jeq, vx_jne, vx_vjle, vx_jge, vx_jlt, vx_jgt};
  return same_relation[comparison - vx_eq];
}

// One operator applied to constants exactly as the machine applies it.
Variable unary(int op, const Variable& c) {
  switch (op) {
    case vx_not: return Variable(as_int(c) == 0 ? 1 : 0);
    case vx_neg: return c * Variable(-1);
    case vx_inc: return c + Variable(1);
    default: return c - Variable(1);
  }
}

Variable binary(int op, const Variable& a, const Variable& b) {
  switch (op) {
    case vx_mul: return a * b;
    case vx_div: return a / b;
    case vx_mod: return a % b;
    case vx_add: return a + b;
    case vx_sub: return a - b;
    case vx_eq: return Variable(a == b);
    case vx_ne: return Variable(a != b);
    case vx_le: return Variable(a <= b);
    case vx_ge: return Variable(a >= b);
    case vx_lt: return Variable(a < b);
    case vx_gt: return Variable(a > b);
    case vx_and: return a && b;
    case vx_or: return a || b;
    case vx_bit_and: return a & b;
    case vx_bit_or: return a | b;
    default: {
      const int y = as_int(b);
      return Variable(as_int(a) ^ y);
    }
  }
}

// The fold-and-fuse walk over the whole program.
class Walk {
public:
  explicit Walk(Interpreter* engine) : e_(engine), code_(engine->opcodes), constants_(Interpreter::kStackSize) {}

  void run() {
    const int size = code_.size();
    int previous = -1;  // the instruction handled just before, if it may still be fused
    for (int p = 0; p < size;) {
      const int op = code_[p];
      if (op < 0 || op >= kOpcodeCount) e_->fail("VX_Scripting::OPT() = unknown code 0x%02x", op);
      const int next = p + 1 + kOpcodes[op].operands;
      bool keeps_constants = false;
      if (next > size) {
        // A truncated last instruction: nothing to rewrite in it.
      } else if (op == vx_pushc) {
        constants_.push(p);
        keeps_constants = true;
      } else if (op >= vx_not && op <= vx_dec) {
        keeps_constants = fold_unary(p, op);
      } else if (op >= vx_mul && op <= vx_bit_xor) {
        keeps_constants = fold_binary(p, op);
      } else if (op == vx_callef) {
        keeps_constants = fold_call(p);
      } else if (op == vx_jnz && previous >= 0 && is_comparison(code_[previous])) {
        code_[previous] = fused_jump(code_[previous]);
        code_[previous + 1] = code_[p + 1];
        code_[previous + 2] = vx_nop;
        p = next;
        previous = -1;  // the word at p now holds a target, not an instruction
        constants_.clear();
        continue;
      }
      if (!keeps_constants) constants_.clear();
      previous = p;
      p = next;
    }
  }

private:
  Variable& constant_at(int position) { return NameSpace::constant_at(e_, code_[position + 1]); }

  // Stores `value` as a constant of the scope that the vx_pushc at
  // `position` already names, and makes that vx_pushc push it.
  void store(int position, const Variable& value) {
    code_[position + 1] = NameSpace::scope_of(e_, code_[position + 1])->add_constant(value);
  }

  void erase(int position, int words) {
    for (int i = 0; i < words; ++i) code_[position + i] = vx_nop;
  }

  bool fold_unary(int p, int op) {
    if (constants_.size() < 1) return false;
    const int q = constants_.pop();
    store(q, unary(op, constant_at(q)));
    erase(p, 1);
    constants_.push(q);
    return true;
  }

  bool fold_binary(int p, int op) {
    if (constants_.size() < 2) return false;
    const int qb = constants_.pop();
    const int qa = constants_.pop();
    store(qa, binary(op, constant_at(qa), constant_at(qb)));
    erase(qb, 2);
    erase(p, 1);
    constants_.push(qa);
    return true;
  }

  bool fold_call(int p) {
    const int index = code_[p + 1];
    if (index < 0 || index >= e_->extern_functions.size()) return false;
    ExternFunctionBase* f = e_->extern_functions[index].extern_function;
    const int n = f->get_num_args();
    if (n <= 0 || constants_.size() < n || !is_foldable(e_->extern_functions[index].name)) return false;
    std::vector<int> positions(n);  // earliest first
    for (int i = n - 1; i >= 0; --i) positions[i] = constants_.pop();
    const int depth = e_->stack.size();
    for (int q : positions) e_->stack.push(constant_at(q));
    f->run(e_);
    if (e_->stack.size() != depth + 1) throw "VX_Scripting::OPT() = native call left a bad stack";
    const Variable result = e_->stack.pop();
    store(positions[0], result);
    for (int i = 1; i < n; ++i) erase(positions[i], 2);
    erase(p, 2);
    constants_.push(positions[0]);
    return true;
  }

  Interpreter* e_;
  Vector<int>& code_;
  Stack<int> constants_;  // positions of the vx_pushc whose values are on top, the latest on top
};

// Function records by start word, so that packing a body can move the
// records of the functions defined inside it.
class Packer {
public:
  explicit Packer(Interpreter* engine) : e_(engine), code_(engine->opcodes) {
    for (int s = 0; s < engine->namespaces.size(); ++s) {
      NameSpace* ns = engine->namespaces[s];
      if (!ns) continue;
      for (int f = 0; f < ns->functions.size(); ++f) records_.push_back(&ns->functions[f]);
    }
    std::stable_sort(
        records_.begin(), records_.end(),
        [](const NameSpace::NSFunction* a, const NameSpace::NSFunction* b) { return a->begin < b->begin; });
  }

  void pack(int begin, int end) {
    const int size = code_.size();
    if (begin < 0 || end > size || begin >= end) return;
    std::vector<int> kept, shift(end - begin), jumps;
    kept.reserve(end - begin);
    for (int q = begin; q < end;) {
      const int op = code_[q];
      if (op < 0 || op >= kOpcodeCount) e_->fail("VX_Scripting::OPT_function() = unknown code 0x%02x", op);
      if (op == vx_nop) {
        // A dropped word maps to the last kept one; nothing jumps to it.
        shift[q - begin] = static_cast<int>(kept.size()) + begin - (q + 1);
        ++q;
        continue;
      }
      if (is_jump(op)) jumps.push_back(q);
      const int words = std::min(1 + kOpcodes[op].operands, end - q);
      for (int i = 0; i < words; ++i, ++q) {
        shift[q - begin] = begin + static_cast<int>(kept.size()) - q;
        kept.push_back(code_[q]);
      }
    }
    if (static_cast<int>(kept.size()) == end - begin) return;  // nothing to pack
    for (int i = begin; i < end; ++i) code_[i] = i - begin < static_cast<int>(kept.size()) ? kept[i - begin] : vx_nop;
    for (int j : jumps) {
      const int target_word = j + shift[j - begin] + 1;
      if (target_word >= end) continue;
      const int target = code_[target_word];
      // A target outside the body is not moved by this packing.
      if (target >= begin && target < end) code_[target_word] = target + shift[target - begin];
    }
    move_nested_records(begin, end, shift);
  }

private:
  // Functions defined inside the body moved with it.
  void move_nested_records(int begin, int end, const std::vector<int>& shift) {
    auto first = std::upper_bound(records_.begin(), records_.end(), begin,
                                  [](int word, const NameSpace::NSFunction* r) { return word < r->begin; });
    for (auto it = first; it != records_.end() && (*it)->begin < end; ++it) {
      NameSpace::NSFunction& r = **it;
      const int old_begin = r.begin;
      r.begin += shift[old_begin - begin];
      if (r.end > old_begin && r.end < end) r.end += shift[r.end - begin];
    }
  }

  Interpreter* e_;
  Vector<int>& code_;
  std::vector<NameSpace::NSFunction*> records_;
};

}  // namespace

void Interpreter::optimize() {
  if (opcodes.size() == 0) throw "VX_Scripting::OPT() = empty program";
  Walk(this).run();
  // Scope-number order packs an enclosing function before the functions
  // defined inside it, whose records it moves along.
  Packer packer(this);
  for (int s = 0; s < namespaces.size(); ++s) {
    NameSpace* ns = namespaces[s];
    if (!ns) continue;
    for (int f = 0; f < ns->functions.size(); ++f) packer.pack(ns->functions[f].begin, ns->functions[f].end);
  }
}

void Interpreter::optimize_function(int begin, int end) { Packer(this).pack(begin, end); }
