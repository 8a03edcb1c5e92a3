#include "script/array.h"

#include <new>

#include "script/interpreter.h"

namespace {

const char* const kBadIndex = "Array::pop(): bad array index";

// Int conversion of a popped index, checked against the element count.
int checked_index(const Variable& index, int size) {
  int i = static_cast<int>(index);
  if (i < 0 || i >= size) throw kBadIndex;
  return i;
}

}  // namespace

Array::Array() : type(Variable::AVOID), array_type(UNSET) {}

Array::~Array() {}

Array& Array::operator=(const Array& other) {
  if (&other == this) return *this;
  type = other.type;
  array_type = other.array_type;
  vector = other.vector;
  map = other.map;
  return *this;
}

void Array::constructor(int element_type, Interpreter* engine) {
  static const char* const bad_size = "Array::constructor(): bad array size";
  int size = static_cast<int>(engine->stack.pop());
  if (size < 0 || size > kMaxSize) throw bad_size;
  if (element_type < Variable::AVOID || element_type > Variable::POINTER)
    throw "VX_Variable::setType() unknown type of VX_Variable";
  if (size == 0) {
    map.clear();
    array_type = MAP;
  } else {
    if (vector.size() != size) {
      try {
        vector.resize(size);
      } catch (const std::bad_alloc&) {
        throw bad_size;
      }
      for (int i = 0; i < size; ++i) vector[i].setType(element_type);
    }
    array_type = VECTOR;
  }
  type = element_type;
}

void Array::push(Interpreter* engine) {
  if (array_type == VECTOR) {
    int i = checked_index(engine->stack.pop(), vector.size());
    engine->stack.push(vector[i]);
    return;
  }
  if (array_type != MAP) throw "Array::push(): array not constructed";
  const Variable& key = engine->stack.pop();
  auto it = map.find(key);
  if (it == map.end()) throw "Array::push(): uninitialized key";
  engine->stack.push(it->data);
}

void Array::pop(Interpreter* engine) {
  if (array_type == VECTOR) {
    int i = checked_index(engine->stack.pop(), vector.size());
    vector[i] = engine->stack.pop();
    return;
  }
  if (array_type != MAP) throw "Array::pop(): array not constructed";
  // The key's slot stays intact below the value's until the next push.
  const Variable& key = engine->stack.pop();
  const Variable& value = engine->stack.pop();
  try {
    Variable& element = map[key];
    // A key past the limit is taken out again by the same ordering that
    // placed it (a lookup first would miss keys that the tolerant float
    // equality finds but the ordering places apart).
    if (map.size() > kMaxSize) {
      map.remove(key);
      throw "Array::pop(): too many keys";
    }
    element = value;
  } catch (const std::bad_alloc&) {
    throw "Array::pop(): out of memory";
  }
}

void Array::pushSwizzle(Interpreter*, int) { throw "Array::pushSwizzle(): can't access component"; }

void Array::popSwizzle(Interpreter*, int) { throw "Array::popSwizzle(): can't access component"; }
