// The byte code of a compiled script: one flat Vector<int> of words, each
// instruction an opcode word followed by the operand words its opcode fixes.
// Jump targets and function starts are absolute word indexes.
#pragma once

enum Opcode {
  vx_pushc = 0,
  vx_pushv,
  vx_pushvs,  // reserved component access (2, 4, 7, 11, 14): never emitted
  vx_pushev,
  vx_pushevs,
  vx_pusha,
  vx_pushav,
  vx_pushavs,
  vx_pushec,
  vx_pop,
  vx_popv,
  vx_popvs,
  vx_popa,
  vx_popav,
  vx_popavs,
  vx_popec,
  vx_copy,
  vx_swap,
  vx_callac,
  vx_callf,
  vx_callef,
  vx_callecc,
  vx_callecd,
  vx_callecf,
  vx_nop,
  vx_not,
  vx_neg,
  vx_inc,
  vx_dec,
  vx_incv,
  vx_decv,
  vx_mul,
  vx_div,
  vx_mod,
  vx_add,
  vx_sub,
  vx_eq,
  vx_ne,
  vx_le,
  vx_ge,
  vx_lt,
  vx_gt,
  vx_and,
  vx_or,
  vx_bit_and,
  vx_bit_or,
  vx_bit_xor,
  vx_jmp,
  vx_jz,
  vx_jnz,
  vx_jeq,
  vx_jne,
  vx_vjle,
  vx_jge,
  vx_jlt,
  vx_jgt,
  vx_ret,
};

constexpr int kOpcodeCount = vx_ret + 1;

// What an instruction's operand words are, which also fixes their count.
enum OperandKind {
  kNoOperand,
  kConstantRef,  // scope reference into a constants table
  kVariableRef,
  kArrayRef,
  kFunctionRef,
  kObjectRef,      // scope reference to a native-object slot record
  kVariableIndex,  // index into the host-variable registry
  kFunctionIndex,  // index into the native-function registry
  kTarget,         // absolute word index
};

struct OpcodeInfo {
  const char* format;   // listing line; "%s" the operand's name, "%d" a component
  OperandKind operand;  // the first operand word
  int operands;         // number of operand words: 0, 1 or 2
};

extern const OpcodeInfo kOpcodes[kOpcodeCount];

// An opcode the machine executes: in range and not a reserved component one.
inline bool is_executable_opcode(int op) {
  return op >= 0 && op < kOpcodeCount && op != vx_pushvs && op != vx_pushevs && op != vx_pushavs && op != vx_popvs &&
         op != vx_popavs;
}
