// The listing of a compiled program (Interpreter::disassemble): one log item
// per instruction, in the format of its opcode. It never throws: a name that
// a bad operand cannot give is listed as "?".
#include "script/interpreter.h"
#include "script/namespace.h"
#include "script/opcodes.h"

namespace {

const char* name_or_unknown(const char* name) { return name ? name : "?"; }

// The name that a scope reference or registry index stands for.
const char* operand_name(Interpreter* engine, OperandKind kind, int operand) {
  try {
    switch (kind) {
      case kVariableRef: return NameSpace::variable_at(engine, operand).name;
      case kArrayRef: return NameSpace::array_at(engine, operand).name;
      case kFunctionRef: return NameSpace::function_at(engine, operand).name;
      case kObjectRef: return NameSpace::extern_class_at(engine, operand).name;
      case kVariableIndex:
        if (operand >= 0 && operand < engine->extern_variables.size()) return engine->extern_variables[operand].name;
        break;
      case kFunctionIndex:
        if (operand >= 0 && operand < engine->extern_functions.size()) return engine->extern_functions[operand].name;
        break;
      default: break;
    }
  } catch (const char*) {
  }
  return "?";
}

// The script name of method `method` of the object named by `object`.
const char* method_name(Interpreter* engine, int object, int method) {
  try {
    const NameSpace::NSExternClass& record = NameSpace::extern_class_at(engine, object);
    if (record.type >= 0 && record.type < engine->extern_classes.size())
      return name_or_unknown(engine->extern_classes[record.type].extern_class->get_function_name(method));
  } catch (const char*) {
  }
  return "?";
}

}  // namespace

void Interpreter::disassemble() {
  const int size = opcodes.size();
  if (size == 0) {
    m_log.LogFormat("%s", "VX_Scripting::disassemble() = empty program");
    return;
  }
  for (int pc = 0; pc < size;) {
    const int op = opcodes[pc];
    if (op < 0 || op >= kOpcodeCount) {
      m_log.LogFormat("VX_Scripting::disassemble() = unknown code 0x%02x", op);
      m_log.LogFormat("%s", " ");
      return;
    }
    const OpcodeInfo& info = kOpcodes[op];
    if (pc + info.operands >= size) return;  // the program ends inside this instruction
    const int first = info.operands > 0 ? opcodes[pc + 1] : 0;
    const int second = info.operands > 1 ? opcodes[pc + 2] : 0;
    switch (info.operand) {
      case kNoOperand: m_log.LogFormat("%s", info.format); break;
      case kTarget: m_log.LogFormat(info.format, first); break;
      case kConstantRef:
        // The item holds the mnemonic; the constant goes to standard output.
        m_log.LogFormat("%s", info.format);
        try {
          NameSpace::constant_at(this, first).print();
        } catch (const char*) {
        }
        break;
      default: {
        const char* name = operand_name(this, info.operand, first);
        if (op == vx_callecf)
          m_log.LogFormat(info.format, name, method_name(this, first, second));
        else if (info.operands == 2)
          m_log.LogFormat(info.format, name, second);
        else
          m_log.LogFormat(info.format, name);
      }
    }
    pc += 1 + info.operands;
  }
}
