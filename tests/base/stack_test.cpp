/*
 * Checks Stack<int>: the capacity its constructor gives, the texts thrown as const char* on
 * overflow and underflow, last-in-first-out order, and a top() whose result can be written. Thrown
 * runs one operation and returns what it threw, or "".
 */
#include "base/stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The text a stack operation throws, or "" when it does not throw.
template <class F>
std::string Thrown(F f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

TEST(Stack, CapacityIsAtLeastOne) {
  struct Case {
    int size;
    int capacity;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {3, 3}, {1024, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    Stack<int> s(c.size);
    for (int i = 0; i < c.capacity; ++i) s.push(i);
    EXPECT_EQ(s.size(), c.capacity);
    EXPECT_EQ(Thrown([&] { s.push(-1); }), "Stack::push(): stack overflow\n");
    EXPECT_EQ(s.size(), c.capacity);
    // After the refused push, top still holds the last value pushed, capacity - 1.
    EXPECT_EQ(s.top(), c.capacity - 1) << "a refused push must not touch the stack";
  }
}

TEST(Stack, UnderflowTexts) {
  Stack<int> s(4);
  EXPECT_EQ(Thrown([&] { s.pop(); }), "Stack::pop(): stack underflow\n");
  EXPECT_EQ(Thrown([&] { s.top(); }), "Stack::top(): stack underflow\n");
  s.push(1);
  s.push(2);
  s.clear();
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(Thrown([&] { s.pop(); }), "Stack::pop(): stack underflow\n");
  EXPECT_EQ(Thrown([&] { s.top(); }), "Stack::top(): stack underflow\n");
  s.push(3);
  EXPECT_EQ(s.top(), 3);
}

TEST(Stack, LastInFirstOut) {
  Stack<int> s(8);
  for (int i = 1; i <= 5; ++i) s.push(i);
  EXPECT_EQ(s.top(), 5);
  // top() returns a reference, so this assignment changes the element that pop then returns.
  s.top() = 50;
  EXPECT_EQ(s.pop(), 50);
  EXPECT_EQ(s.pop(), 4);
  // pop hands back 3, and push puts it into the slot it just left, so the stack is again 1, 2, 3.
  s.push(s.pop());  // the slot is pushed onto itself
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.pop(), 3);
  EXPECT_EQ(s.pop(), 2);
  EXPECT_EQ(s.pop(), 1);
}

}  // namespace
