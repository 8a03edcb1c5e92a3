// Byte-code machine throughput on hand-assembled programs: instructions per
// second and operator-new allocations per loop iteration (String storage,
// which comes from malloc, is not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "script/call_bindings.h"
#include "script/extern_class.h"
#include "tests/script/assembler.h"

namespace {

// Counts every call of the replaced operator new; relaxed ordering is enough because only the
// totals are read.
std::atomic<long> allocations{0};

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// A zero-byte request is rounded up to one byte so that a distinct non-null pointer comes back; a
// failed malloc throws, as the standard operator does.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both delete forms free with free(), pairing with the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Members are built in declaration order, so the global namespace exists before the assembler that
// receives it; the destructor deletes that namespace before the interpreter itself is destroyed.
struct Engine {
  Interpreter engine;
  NameSpace* global = new NameSpace(&engine, nullptr);
  Assembler as{engine, global};
  ~Engine() { delete global; }
};

// Emits: i = 0; while (i < n) { <body> i++; } with the loop test as the
// compiler writes it (comparison, then vx_jz). The body gets the counter.
template <class Body>
void emit_loop(Assembler& as, int n, Body body) {
  // Each pass runs six instructions (pushv, push, lt, jz, incv, jmp) plus the body's; the
  // benchmarks' instruction counts are 6 plus the body length, e.g. 6 + 4 = 10 for the string
  // concatenation.
  int i = as.variable("i");
  as.push(0)(vx_popv, i);
  int top = as.here();
  as(vx_pushv, i).push(n)(vx_lt);
  // A forward jump, patched by land() once the loop's end is known; vx_jz leaves the loop when the
  // comparison gives zero.
  int done = as.jump(vx_jz);
  body(i);
  as(vx_incv, i)(vx_jmp, top);
  as.land(done);
  as(vx_pushv, i)(vx_ret);
}

// Runs the program once per benchmark iteration and reports the rates.
void run_program(benchmark::State& state, Engine& e, long instructions, long loops) {
  // Only allocations made during run() are counted; clearing the stack beforehand keeps values
  // left by earlier runs from piling up.
  long allocated = 0;
  for (auto _ : state) {
    e.engine.stack.clear();
    long before = allocations.load(std::memory_order_relaxed);
    e.engine.run(0);
    allocated += allocations.load(std::memory_order_relaxed) - before;
  }
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions) * state.iterations(), benchmark::Counter::kIsRate);
  // Divides by loop passes over all iterations, e.g. 2,000 allocations over 1,000 passes and one
  // iteration reports 2.
  state.counters["allocs/loop"] = static_cast<double>(allocated) / (static_cast<double>(loops) * state.iterations());
}

void BM_IntLoop(benchmark::State& state) {
  const int n = 10000000;
  Engine e;
  emit_loop(e.as, n, [](int) {});
  run_program(state, e, 6L * n, n);
}
BENCHMARK(BM_IntLoop)->Unit(benchmark::kMillisecond);

void hook(void* count) { ++*static_cast<long*>(count); }

void BM_IntLoopWithHook(benchmark::State& state) {
  const int n = 10000000;
  Engine e;
  long calls = 0;
  // hook receives m_pparam, so each of its calls increments calls; DoNotOptimize keeps that count
  // alive.
  e.engine.thread_function = hook;
  e.engine.m_pparam = &calls;
  emit_loop(e.as, n, [](int) {});
  run_program(state, e, 6L * n, n);
  benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_IntLoopWithHook)->Unit(benchmark::kMillisecond);

void BM_StringConcatenation(benchmark::State& state) {
  const int n = 1000;
  Engine e;
  int s = e.as.variable("s", Variable::STRING);
  e.as.push(Variable(""))(vx_popv, s);
  emit_loop(e.as, n, [&](int) { e.as(vx_pushv, s).push(Variable("x"))(vx_add)(vx_popv, s); });
  run_program(state, e, 10L * n, n);
}
BENCHMARK(BM_StringConcatenation)->Unit(benchmark::kMicrosecond);

void BM_AssociativeArray(benchmark::State& state) {
  const int n = 1000;
  Engine e;
  int m = e.as.array("m");
  e.as.push(0)(vx_callac, m);
  emit_loop(e.as, n, [&](int i) {
    // m[i] = i; m[i] = m[i] + 1;
    e.as(vx_pushv, i)(vx_pushv, i)(vx_popav, m)(vx_pushv, i)(vx_pushv, i)(vx_pushav, m).push(1)(vx_add);
    // The body is ten instructions: two stores through popav with a read, add and swap between
    // them, so 6 + 10 = 16 per pass.
    e.as(vx_swap)(vx_popav, m);
  });
  run_program(state, e, 16L * n, n);
}
BENCHMARK(BM_AssociativeArray)->Unit(benchmark::kMicrosecond);

// int fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
void BM_FibonacciSelfCall(benchmark::State& state) {
  Engine e;
  Function fib(e.as, "fib", {"n"});
  int n = fib.parameters[0];
  // Code starts at address 0, so this jump skips fib's body; land(call) below points it at the
  // first call.
  int call = e.as.jump(vx_jmp);
  fib.open();
  e.as(vx_pushv, n).push(2)(vx_lt);
  int recurse = e.as.jump(vx_jz);
  e.as(vx_pushv, n)(vx_ret);
  e.as.land(recurse);
  e.as(vx_pushv, n).push(1)(vx_sub)(vx_callf, fib.ref);
  e.as(vx_pushv, n).push(2)(vx_sub)(vx_callf, fib.ref)(vx_add)(vx_ret);
  fib.close();
  e.as.land(call);
  e.as.push(20)(vx_callf, fib.ref)(vx_ret);
  // fib(20) makes 2·fib(21) − 1 = 2·10946 − 1 = 21891 calls; a recursive call runs 14
  // instructions, a base case 6.
  run_program(state, e, 21891L * 14, 21891);  // 21891 calls of about 14 instructions
  // fib(20) is 6765; the value fib returns is what the final vx_ret leaves on top of the stack.
  if (e.engine.stack.top().int_v != 6765) state.SkipWithError("wrong result");
}
BENCHMARK(BM_FibonacciSelfCall)->Unit(benchmark::kMillisecond);

int identity(int v) { return v; }

struct Counter {
  int add(int v) { return total += v; }
  int total = 0;
};

void BM_NativeFunctionCall(benchmark::State& state) {
  const int n = 1000000;
  Engine e;
  e.engine.addExternFunction("identity", new ExternFunction1<int, int>(&identity, ""));
  // Three instructions per pass (pushv, callef, pop) plus the loop's six make 9; pop discards the
  // returned value.
  emit_loop(e.as, n, [&](int i) { e.as(vx_pushv, i)(vx_callef, e.engine.get_extern_function("identity"))(vx_pop); });
  run_program(state, e, 9L * n, n);
}
BENCHMARK(BM_NativeFunctionCall)->Unit(benchmark::kMillisecond);

void BM_NativeMethodCall(benchmark::State& state) {
  const int n = 1000000;
  Engine e;
  auto* counters = new ExternClass0<Counter>("");
  counters->addClassFunction("add", new ExternClassFunction1<Counter, int, int>(&Counter::add, ""));
  e.engine.addExternClass("Counter", counters);
  // The object's number from add_object is stored in the namespace slot "c"; the vx_callecc
  // emitted next runs once, outside the 9 counted per pass, and {object, 0} selects add, the only
  // method registered.
  int object = e.global->add_extern_class(0, "c");
  NameSpace::extern_class_at(&e.engine, object).number = counters->add_object();
  e.as(vx_callecc, object);
  emit_loop(e.as, n, [&](int i) { e.as(vx_pushv, i)(vx_callecf, {object, 0})(vx_pop); });
  run_program(state, e, 9L * n, n);
}
BENCHMARK(BM_NativeMethodCall)->Unit(benchmark::kMillisecond);

}  // namespace
