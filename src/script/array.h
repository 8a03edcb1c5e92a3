// Array: a script array, indexed (a Vector of values) or associative (a Map
// ordered by the value comparisons). Its storage lives in its scope record;
// the machine reads and writes it through the engine's value stack.
#pragma once

#include "base/map.h"
#include "base/vector.h"
#include "script/variable.h"

class Interpreter;

class Array {
public:
  // UNSET until a declaration has run the constructor: such an array refuses
  // every access instead of reading storage it never set up.
  enum { UNSET = -1, VECTOR = 0, MAP = 1 };
  // Largest indexed array a declaration may create (element storage is
  // allocated at once, so a size taken from data must not exhaust memory),
  // and most keys an associative array takes, so that a script adding keys
  // in a loop fails instead of exhausting memory.
  static constexpr int kMaxSize = 1 << 20;

  Array();
  virtual ~Array();
  Array& operator=(const Array& other);

  // Runs a declaration: pops the size (0 makes it associative).
  void constructor(int element_type, Interpreter* engine);
  // Reads one element: pops the index or key, pushes a copy of the element.
  void push(Interpreter* engine);
  // Writes one element: pops the index or key, then the value.
  void pop(Interpreter* engine);
  // Component access, which the language does not offer.
  void pushSwizzle(Interpreter* engine, int component);
  void popSwizzle(Interpreter* engine, int component);

  int type;
  int array_type;
  Vector<Variable> vector;
  Map<Variable, Variable> map;
};
