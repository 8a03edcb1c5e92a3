#pragma once

// Stack of fixed capacity; overflow and underflow throw a text. It never
// allocates after construction.
//
// pop() returns the slot the element leaves: it stays valid until the next
// push overwrites it, so copy a popped value before pushing again.
template <class Type>
class Stack {
public:
  explicit Stack(int size) : depth(0), capacity(size < 1 ? 1 : size), stack(new Type[capacity]()) {}
  virtual ~Stack() { delete[] stack; }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void push(const Type& v) {
    if (depth == capacity) throw "Stack::push(): stack overflow\n";
    stack[depth] = v;
    ++depth;
  }
  Type& pop() {
    if (depth == 0) throw "Stack::pop(): stack underflow\n";
    return stack[--depth];
  }
  Type& top() {
    if (depth == 0) throw "Stack::top(): stack underflow\n";
    return stack[depth - 1];
  }
  int size() const { return depth; }
  void clear() { depth = 0; }

protected:
  int depth;
  int capacity;
  Type* stack;
};
