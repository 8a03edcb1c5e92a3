/*
 * Checks the scope tables the byte-code machine resolves names through. Each NameSpace registers
 * with the engine and gets a number, and each declaration returns a reference that packs that
 * scope number with an index. The static lookups such as variable_at and array_at split such a
 * reference, find the scope through the engine and check both parts before use. The Scopes fixture
 * builds a global, function and block chain. Arrays drives an array's constructor, push and pop
 * through the engine's value stack, with the key on top as the machine leaves it. Failures are
 * compared as thrown text, and logged messages are read back with logged_messages.
 */
#include "script/namespace.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "script/interpreter.h"
#include "tests/script/engine_errors.h"

namespace {

// An engine with a global scope, one function scope and a block inside it.
class Scopes : public testing::Test {
protected:
  Interpreter engine;
  NameSpace* global = engine.global_ns;  // owned by the engine
  // Built after engine and global in declaration order, which gives function id 1 and block id 2.
  NameSpace* function = new NameSpace(&engine, global);
  NameSpace* block = new NameSpace(&engine, function);
};

TEST_F(Scopes, NumbersAndReferences) {
  EXPECT_EQ(global->id, 0);
  EXPECT_EQ(block->id, 2);
  ASSERT_EQ(engine.namespaces.size(), 3);
  EXPECT_EQ(engine.namespaces[1], function);
  ASSERT_EQ(function->childs.size(), 1);
  EXPECT_EQ(function->childs[0], block);

  block->add_variable(Variable::INT, "a");
  int ref = block->add_variable(Variable::INT, "b");
  // b is the second entry in scope 2, so its reference is scope_ref(2, 1), and ref_scope and
  // ref_index split it back.
  EXPECT_EQ(ref, scope_ref(2, 1));
  EXPECT_EQ(ref_scope(ref), 2);
  EXPECT_EQ(ref_index(ref), 1);
  // Scope numbers from 32768 on stay positive when read back.
  EXPECT_EQ(ref_scope(scope_ref(40000, 65535)), 40000);
  EXPECT_EQ(ref_index(scope_ref(40000, 65535)), 65535);
}

TEST_F(Scopes, DeclarationsStartAtTheirTypeDefault) {
  int i = global->add_variable(Variable::INT, "i");
  int s = global->add_variable(Variable::STRING, "s");
  int p = global->add_variable(Variable::POINTER, "p");
  EXPECT_EQ(NameSpace::variable_at(&engine, i).variable.getType(), Variable::INT);
  EXPECT_EQ(NameSpace::variable_at(&engine, i).variable.getInt(), 0);
  const Variable& text = NameSpace::variable_at(&engine, s).variable;
  EXPECT_EQ(static_cast<const char*>(text), nullptr);  // never held text
  // An unset string does not equal an empty string.
  EXPECT_FALSE(text == Variable(""));
  EXPECT_EQ(static_cast<const void*>(NameSpace::variable_at(&engine, p).variable), nullptr);

  int a = global->add_array(Variable::FLOAT, "arr");
  // A new array redirects to itself until it is pointed elsewhere.
  EXPECT_EQ(NameSpace::array_at(&engine, a).redirect, a);
  EXPECT_EQ(NameSpace::array_at(&engine, a).type, Variable::FLOAT);
  int f = global->add_function("int", "fn");
  EXPECT_STREQ(NameSpace::function_at(&engine, f).type, "int");
  // A declared function has no body scope until one is attached.
  EXPECT_EQ(NameSpace::function_at(&engine, f).ns, nullptr);
  int o = global->add_extern_class(3, "obj");
  EXPECT_EQ(NameSpace::extern_class_at(&engine, o).type, 3);
  EXPECT_EQ(NameSpace::extern_class_at(&engine, o).number, 0);
}

TEST_F(Scopes, NamesAreUniqueAcrossKindsWithinOneScope) {
  global->add_variable(Variable::INT, "x");
  struct Case {
    std::function<void()> add;
    const char* logged;
  } cases[] = {
      {[&] { global->add_variable(Variable::FLOAT, "x"); }, "NS::add_variable(): name \"x\" already defined"},
      {[&] { global->add_array(Variable::INT, "x"); }, "NS::addarray(): name \"x\" already defined"},
      {[&] { global->add_function("void", "x"); }, "NS::addfunction(): name \"x\" already defined"},
      {[&] { global->add_extern_class(0, "x"); }, "NS::addexternclass(): name \"x\" already defined"},
  };
  for (const Case& c : cases) {
    // Each duplicate is logged and thrown as a single space. The log is cleared after each case,
    // so each check sees exactly one message.
    EXPECT_EQ(thrown_text(c.add), " ");
    EXPECT_EQ(logged_messages(global->m_log), c.logged);
    global->m_log.m_logs.RemoveAll();
  }
  // No failed add grew any of the four tables.
  EXPECT_EQ(global->variables.size(), 1);
  EXPECT_EQ(global->arrays.size(), 0);
  EXPECT_EQ(global->functions.size(), 0);
  EXPECT_EQ(global->extern_classes.size(), 0);

  // The same name again in an inner scope is a new declaration.
  EXPECT_EQ(function->add_array(Variable::INT, "x"), scope_ref(1, 0));
}

TEST_F(Scopes, LookupWalksOutwardAndInnerNamesHideEveryOuterKind) {
  int outer = global->add_variable(Variable::INT, "v");
  global->add_function("void", "f");
  int local_array = function->add_array(Variable::INT, "v");

  // From the block, "v" is the function's array: it hides the global variable.
  EXPECT_EQ(block->is_variable("v"), 0);
  EXPECT_EQ(block->is_array("v"), 1);
  EXPECT_EQ(block->get_array("v"), local_array);
  EXPECT_EQ(block->is_function("f"), 1);
  EXPECT_EQ(block->get_function("f"), scope_ref(0, 0));

  // "::" reaches the global scope only.
  EXPECT_EQ(block->is_variable("::v"), 1);
  EXPECT_EQ(block->get_variable("::v"), outer);
  EXPECT_EQ(block->is_array("::v"), 0);
  // "::f" also resolves when looked up from the global scope itself.
  EXPECT_EQ(global->is_function("::f"), 1);

  // Native-object slots know no "::" form.
  global->add_extern_class(0, "o");
  EXPECT_EQ(block->is_extern_class("o"), 1);
  EXPECT_EQ(block->is_extern_class("::o"), 0);
}

TEST_F(Scopes, MissingNamesAreLoggedIntoTheGlobalScope) {
  struct Case {
    std::function<void()> get;
    const char* logged;
  } cases[] = {
      {[&] { block->get_variable("nope"); }, "NS::getvariable(): can't find \"nope\" VX_variable"},
      {[&] { block->get_array("nope"); }, "NS::getarray(): can't find \"nope\" array"},
      {[&] { block->get_function("nope"); }, "NS::getfunction(): can't find \"nope\" function"},
      {[&] { block->get_extern_class("nope"); }, "NS::get_extern_class(): can't find \"nope\" class"},
      {[&] { block->get_variable("::nope"); }, "NS::getvariable(): can't find \"nope\" VX_variable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown_text(c.get), " ");
    // The lookup starts in block, yet the message lands in global's log and block's log stays
    // empty.
    EXPECT_EQ(logged_messages(global->m_log), c.logged);
    EXPECT_EQ(block->m_log.m_logs.GetSize(), 0);
    global->m_log.m_logs.RemoveAll();
  }
  function->add_variable(Variable::INT, "inner");
  // "::inner" looks only in the global scope, so the function's variable is found neither from
  // global nor from block.
  EXPECT_EQ(thrown_text([&] { global->get_variable("::inner"); }), " ");
  EXPECT_EQ(block->is_variable("::inner"), 0);
}

TEST_F(Scopes, ConstantsAreSharedWithinTheirType) {
  int three = global->add_constant(Variable(3));
  // Constants match only within a type, so int 3 and float 3.0f get separate entries.
  EXPECT_NE(global->add_constant(Variable(3.0f)), three);
  EXPECT_EQ(global->add_constant(Variable(3)), three);

  int one = global->add_constant(Variable(1.0f));
  // Floats within the tolerance of == share one entry, and the value stored first is kept, so
  // reading it gives exactly 1.0f.
  EXPECT_EQ(global->add_constant(Variable(1.0000001f)), one);
  EXPECT_EQ(NameSpace::constant_at(&engine, one).getFloat(), 1.0f);

  int text = global->add_constant(Variable("abc"));
  EXPECT_EQ(global->add_constant(Variable("abc")), text);
  Variable never(static_cast<const char*>(nullptr));
  // A null string and an empty Variable never match, so each add makes a new entry.
  EXPECT_NE(global->add_constant(never), global->add_constant(never));
  EXPECT_NE(global->add_constant(Variable()), global->add_constant(Variable()));
}

TEST_F(Scopes, TablesHoldAtMost64kEntries) {
  // Resizing the table straight to kMaxEntries makes the next add the one over the limit, without
  // declaring 64k names.
  global->constants.resize(NameSpace::kMaxEntries);
  EXPECT_EQ(thrown_text([&] { global->add_constant(Variable(1)); }),
            "NS::addconstant(): maximum constants count per namespace is 64k");

  struct Case {
    std::function<void()> fill, add;
    const char* text;
  } cases[] = {
      {[&] { function->variables.resize(NameSpace::kMaxEntries); }, [&] { function->add_variable(Variable::INT, "x"); },
       "NS::addvariable(): maximum variable count per namespace is 64k"},
      {[&] { function->arrays.resize(NameSpace::kMaxEntries); }, [&] { function->add_array(Variable::INT, "x"); },
       "NS::addarray(): maximum array count per namespace is 64k"},
      {[&] { function->functions.resize(NameSpace::kMaxEntries); }, [&] { function->add_function("int", "x"); },
       "NS::addfunction(): maximum function count per namespace is 64k"},
      {[&] { function->extern_classes.resize(NameSpace::kMaxEntries); }, [&] { function->add_extern_class(0, "x"); },
       "NS::addexternclass(): maximum class count per namespace is 64k"},
  };
  for (const Case& c : cases) {
    // Each case fills a different table of function, so the later adds fail only on their own
    // table.
    c.fill();
    EXPECT_EQ(thrown_text(c.add), c.text);
  }
}

TEST_F(Scopes, LongNamesAreCutToTheRecordField) {
  std::string long_name(300, 'n');
  int ref = global->add_variable(Variable::INT, long_name.c_str());
  // The record keeps at most 255 characters, so a 300-character name keeps its first 255.
  EXPECT_EQ(std::string(NameSpace::variable_at(&engine, ref).name), long_name.substr(0, 255));
}

TEST_F(Scopes, LoopScopeIsTheNearestEnclosingLoop) {
  // get_loop walks outward from the block to the first scope with loop set, and gives null when
  // there is none.
  EXPECT_EQ(block->get_loop(), nullptr);
  function->loop = 1;
  EXPECT_EQ(block->get_loop(), function);
  block->loop = 1;
  EXPECT_EQ(block->get_loop(), block);
}

TEST_F(Scopes, PushThenPopRestoresTheScopeSubtree) {
  int a = function->add_variable(Variable::INT, "a");
  int s = function->add_variable(Variable::STRING, "s");
  int b = block->add_variable(Variable::FLOAT, "b");
  NameSpace* sibling = new NameSpace(&engine, function);
  int c = sibling->add_variable(Variable::INT, "c");
  NameSpace::variable_at(&engine, a).variable = Variable(1);
  NameSpace::variable_at(&engine, s).variable = Variable("saved");
  NameSpace::variable_at(&engine, b).variable = Variable(2.5f);
  NameSpace::variable_at(&engine, c).variable = Variable(3);

  // 99 lies below the saved values, to check that pop takes back exactly what push added.
  engine.stack.push(Variable(99));
  function->push(&engine);
  // push saved the four variables of function and its two children, block and sibling, above the
  // 99: 1 + 4 = 5.
  EXPECT_EQ(engine.stack.size(), 5);
  NameSpace::variable_at(&engine, a).variable = Variable(-1);
  NameSpace::variable_at(&engine, s).variable = Variable(-1);
  NameSpace::variable_at(&engine, b).variable = Variable(-1);
  NameSpace::variable_at(&engine, c).variable = Variable(-1);
  // pop restores every variable in the subtree, the string included, and leaves only the 99.
  function->pop(&engine);

  EXPECT_EQ(engine.stack.size(), 1);
  EXPECT_EQ(engine.stack.top().getInt(), 99);
  EXPECT_EQ(NameSpace::variable_at(&engine, a).variable.getInt(), 1);
  EXPECT_STREQ(static_cast<const char*>(NameSpace::variable_at(&engine, s).variable), "saved");
  EXPECT_EQ(NameSpace::variable_at(&engine, b).variable.getFloat(), 2.5f);
  EXPECT_EQ(NameSpace::variable_at(&engine, c).variable.getInt(), 3);
}

TEST_F(Scopes, ScopeNumbersStopAtWhatAReferenceCanName) {
  // Padding namespaces to kMaxScopes makes the next constructor exceed the limit, and the failed
  // scope is not added to global's children.
  engine.namespaces.resize(NameSpace::kMaxScopes);
  EXPECT_EQ(thrown_text([&] { new NameSpace(&engine, global); }), "NS::NameSpace(): maximum namespace count is 64k");
  EXPECT_EQ(global->childs.size(), 1);
  // Shrinks back to the fixture's three scopes.
  engine.namespaces.resize(3);
}

TEST_F(Scopes, ReferencesAreValidatedBeforeUse) {
  int v = block->add_variable(Variable::INT, "v");
  struct Case {
    std::function<void()> use;
    const char* text;
  } cases[] = {
      {[&] { NameSpace::scope_of(&engine, scope_ref(3, 0)); }, "NS::getnamespace(): bad namespace reference"},
      {[&] { NameSpace::scope_of(&engine, -1); }, "NS::getnamespace(): bad namespace reference"},
      {[&] { NameSpace::variable_at(&engine, v + 1); }, "NS::getvariable(): bad variable reference"},
      {[&] { NameSpace::constant_at(&engine, v); }, "NS::getconstant(): bad constant reference"},
      {[&] { NameSpace::array_at(&engine, v); }, "NS::getarray(): bad array reference"},
      {[&] { NameSpace::function_at(&engine, v); }, "NS::getfunction(): bad function reference"},
      {[&] { NameSpace::extern_class_at(&engine, v); }, "NS::get_extern_class(): bad class reference"},
  };
  for (const Case& c : cases) EXPECT_EQ(thrown_text(c.use), c.text);

  // A deleted scope keeps its number, which no longer resolves.
  NameSpace* dropped = new NameSpace(&engine, nullptr);
  int ref = dropped->add_variable(Variable::INT, "gone");
  NameSpace* inner = new NameSpace(&engine, dropped);
  int inner_ref = inner->add_variable(Variable::INT, "gone");
  // Deleting dropped also makes its child's references fail at the scope lookup.
  delete dropped;
  EXPECT_EQ(thrown_text([&] { NameSpace::variable_at(&engine, ref); }), "NS::getnamespace(): bad namespace reference");
  EXPECT_EQ(thrown_text([&] { NameSpace::variable_at(&engine, inner_ref); }),
            "NS::getnamespace(): bad namespace reference");
  // Ids 3 and 4 went to dropped and inner and are not reused, so the next scope gets 5.
  EXPECT_EQ((new NameSpace(&engine, global))->id, 5);
}

// Arrays are driven through the engine's value stack as the machine does.
class Arrays : public Scopes {
protected:
  // Pushes the size and runs the constructor, which takes it from the stack: 0 gives an
  // associative array and a positive size an indexed one.
  Array& declare(int size, int type = Variable::INT) {
    engine.stack.push(Variable(size));
    NSArrayRef().array.constructor(type, &engine);
    return NSArrayRef().array;
  }
  NameSpace::NSArray& NSArrayRef() { return NameSpace::array_at(&engine, ref); }
  // The key goes on the stack, and push consumes it and leaves the element, which is popped as the
  // result.
  Variable read(const Variable& key) {
    engine.stack.push(key);
    array().push(&engine);
    return engine.stack.pop();
  }
  // Value below and key on top, the order vx_popav uses; pop consumes both.
  void write(const Variable& key, const Variable& value) {
    engine.stack.push(value);
    engine.stack.push(key);
    array().pop(&engine);
  }
  Array& array() { return NSArrayRef().array; }

  // The global array "a", declared after the Scopes members are built.
  int ref = global->add_array(Variable::INT, "a");
};

TEST_F(Arrays, IndexedDeclarationKeepsOrResetsElements) {
  declare(3);
  EXPECT_EQ(array().array_type, Array::VECTOR);
  // A fresh indexed element holds the int default.
  EXPECT_EQ(read(Variable(2)).getType(), Variable::INT);
  write(Variable(1), Variable("kept"));
  declare(3);  // same size again: the elements stay
  EXPECT_STREQ(static_cast<const char*>(read(Variable(1))), "kept");
  declare(4);  // another size: every element is reset
  EXPECT_EQ(read(Variable(1)).getType(), Variable::INT);
  EXPECT_EQ(read(Variable(3.9f)).getInt(), 0);  // float index truncated
  EXPECT_EQ(engine.stack.size(), 0);
}

TEST_F(Arrays, IndexErrorsAndWhatTheyConsume) {
  declare(3);
  const std::string bad_index = "Array::pop(): bad array index";
  EXPECT_EQ(thrown_text([&] { read(Variable(3)); }), bad_index);
  EXPECT_EQ(thrown_text([&] { read(Variable(-1)); }), bad_index);
  engine.stack.clear();
  EXPECT_EQ(thrown_text([&] { write(Variable(3), Variable(1)); }), bad_index);
  EXPECT_EQ(engine.stack.size(), 1);  // the index was consumed, the value not
  engine.stack.clear();
  // NaN and an empty Variable cannot convert to an int index.
  EXPECT_EQ(thrown_text([&] { read(Variable(std::nanf(""))); }), "VX_Variable::operator int(): can't convert to int");
  EXPECT_EQ(thrown_text([&] { read(Variable()); }), "VX_Variable::operator int(): can't convert to int");
}

TEST_F(Arrays, SizeRules) {
  const std::string bad_size = "Array::constructor(): bad array size";
  declare(2);
  write(Variable(0), Variable(5));
  // A negative size, one over kMaxSize and INT_MAX are each refused, and the old elements stay
  // readable.
  for (int size : {-1, Array::kMaxSize + 1, INT_MAX}) {
    EXPECT_EQ(thrown_text([&] { declare(size); }), bad_size) << size;
    EXPECT_EQ(array().array_type, Array::VECTOR);  // unchanged by the failure
    EXPECT_EQ(read(Variable(0)).getInt(), 5);
  }
  engine.stack.push(Variable("3"));  // a non-empty string converts to 1
  array().constructor(Variable::INT, &engine);
  EXPECT_EQ(array().vector.size(), 1);
}

TEST_F(Arrays, AssociativeKeysFollowTheValueComparisons) {
  declare(0);
  EXPECT_EQ(array().array_type, Array::MAP);
  EXPECT_EQ(thrown_text([&] { read(Variable(1)); }), "Array::push(): uninitialized key");
  write(Variable(1), Variable("one"));
  write(Variable(2), Variable("two"));
  EXPECT_STREQ(static_cast<const char*>(read(Variable(1))), "one");
  // Keys match by value equality, so 1, 1.0f and 1.0000001f all find the key written as int 1.
  EXPECT_STREQ(static_cast<const char*>(read(Variable(1.0f))), "one");
  EXPECT_STREQ(static_cast<const char*>(read(Variable(1.0000001f))), "one");
  write(Variable(1.0f), Variable("uno"));  // same key: replaced, not added
  EXPECT_EQ(array().map.size(), 2);
  EXPECT_STREQ(static_cast<const char*>(read(Variable(1))), "uno");

  // A string key compared with the int keys throws from == on a read and from > on a write, and
  // the failed write adds nothing.
  EXPECT_EQ(thrown_text([&] { read(Variable("1")); }), "VX_Variable::operator==(): bad operands");
  EXPECT_EQ(thrown_text([&] { write(Variable("1"), Variable(0)); }), "VX_Variable::operator>(): bad operands");
  EXPECT_EQ(array().map.size(), 2);

  declare(0);  // running the declaration again empties it
  EXPECT_EQ(array().map.size(), 0);
}

// Keys are placed by exact order but found by the tolerant equality, so two
// floats within 1e-6 make two keys of which a read finds one.
TEST_F(Arrays, NearFloatKeysAreDistinctOnWrite) {
  declare(0);
  write(Variable(1.0f), Variable("x"));
  write(Variable(1.0000001f), Variable("y"));
  EXPECT_EQ(array().map.size(), 2);
  std::string found = static_cast<const char*>(read(Variable(1.0000001f)));
  // Either key may be found, depending on where the search lands.
  EXPECT_TRUE(found == "x" || found == "y");
}

TEST_F(Arrays, StringKeysCompareByText) {
  declare(0);
  write(Variable("b"), Variable(2));
  write(Variable("a"), Variable(1));
  EXPECT_EQ(read(Variable("a")).getInt(), 1);
  // The map orders keys by value, so "a" comes first although written second; getElement(0) is its
  // first character.
  EXPECT_EQ(array().map.begin()->key.getElement(0).getInt(), 'a');
}

// A script that keeps adding keys fails in order instead of taking all
// memory; existing keys can still be rewritten at the limit.
TEST_F(Arrays, AssociativeArrayHoldsAtMostTheIndexedLimit) {
  declare(0);
  // Fills the map with kMaxSize int keys, each mapped to itself.
  for (int i = 0; i < Array::kMaxSize; ++i) {
    engine.stack.push(Variable(i));
    engine.stack.push(Variable(i));
    array().pop(&engine);
  }
  // The float just above 7 is a new key although a lookup finds the key 7.
  for (const Variable& key : {Variable(Array::kMaxSize), Variable(std::nextafter(7.0f, 8.0f))}) {
    EXPECT_EQ(thrown_text([&] { write(key, Variable(1)); }), "Array::pop(): too many keys") << key.getType();
    EXPECT_EQ(array().map.size(), Array::kMaxSize);
  }
  // A key already present can still be rewritten at the limit.
  write(Variable(7), Variable("seven"));
  EXPECT_STREQ(static_cast<const char*>(read(Variable(7))), "seven");
}

TEST_F(Arrays, UnconstructedArraysRefuseAccess) {
  // A declared array stays UNSET until a constructor runs, and both reads and writes refuse it.
  EXPECT_EQ(array().array_type, Array::UNSET);
  EXPECT_EQ(thrown_text([&] { read(Variable(0)); }), "Array::push(): array not constructed");
  EXPECT_EQ(thrown_text([&] { write(Variable(0), Variable(1)); }), "Array::pop(): array not constructed");
}

TEST_F(Arrays, RedirectFollowsOneStepAndIsValidated) {
  declare(2);
  write(Variable(1), Variable(42));
  int param = function->add_array(Variable::INT, "param");
  // A parameter whose redirect is still itself resolves to its own storage.
  EXPECT_EQ(&NameSpace::redirected_array(&engine, param), &NameSpace::array_at(&engine, param).array);
  NameSpace::array_at(&engine, param).redirect = ref;
  // With redirect set to ref, it resolves to the global array "a".
  EXPECT_EQ(&NameSpace::redirected_array(&engine, param), &array());

  // Index 7 of scope 0 names no array, and 12345 is refused the same way.
  NameSpace::array_at(&engine, param).redirect = scope_ref(0, 7);
  EXPECT_EQ(thrown_text([&] { NameSpace::redirected_array(&engine, param); }), "NS::getarray(): bad array reference");
  NameSpace::array_at(&engine, param).redirect = 12345;
  EXPECT_EQ(thrown_text([&] { NameSpace::redirected_array(&engine, param); }), "NS::getarray(): bad array reference");
}

TEST_F(Arrays, AssignmentCopiesBothContainers) {
  declare(0);
  write(Variable("k"), Variable(1));
  Array copy;
  copy = array();
  EXPECT_EQ(copy.array_type, Array::MAP);
  EXPECT_EQ(copy.map.size(), 1);
  // Writing the original after the copy leaves copy's value at 1, so the assignment duplicated the
  // map.
  write(Variable("k"), Variable(2));
  EXPECT_EQ(copy.map.find(Variable("k"))->data.getInt(), 1);
}

TEST(ScriptImport, NewRecordIsEmpty) {
  // A default record starts with type 0 and an empty name.
  Interpreter::STR_ScriptImport record;
  EXPECT_EQ(record.m_type, 0);
  EXPECT_EQ(record.m_name.GetLength(), 0);
}

}  // namespace
