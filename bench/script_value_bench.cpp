// Costs on the script engine's hot paths: value copies and operators as the
// machine pushes and pops them, and scope declarations and lookups as the
// compiler makes them for every loaded script.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "script/interpreter.h"
#include "script/namespace.h"

namespace {

void PushPopAdd(benchmark::State& state, Variable a, Variable b) {
  Interpreter engine;
  for (auto _ : state) {
    engine.stack.push(a);
    engine.stack.push(b);
    Variable right = engine.stack.pop();
    Variable left = engine.stack.pop();
    engine.stack.push(left + right);
    benchmark::DoNotOptimize(engine.stack.pop());
  }
}
BENCHMARK_CAPTURE(PushPopAdd, int, Variable(3), Variable(4));
BENCHMARK_CAPTURE(PushPopAdd, float, Variable(3.5f), Variable(4.25f));
BENCHMARK_CAPTURE(PushPopAdd, string, Variable("header"), Variable(": value"));

std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("name_" + std::to_string(i));
  return names;
}

// Declares n names in one scope, then looks each up from a nested scope.
void DeclareAndLookUp(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Interpreter engine;
    NameSpace* global = new NameSpace(&engine, nullptr);
    NameSpace* inner = new NameSpace(&engine, global);
    for (const std::string& name : names) global->add_variable(Variable::INT, name.c_str());
    for (const std::string& name : names) benchmark::DoNotOptimize(inner->get_variable(name.c_str()));
    delete global;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(DeclareAndLookUp)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

// Adds n distinct int literals, as a script with many numbers does.
void AddConstants(benchmark::State& state) {
  for (auto _ : state) {
    Interpreter engine;
    NameSpace* global = new NameSpace(&engine, nullptr);
    for (int i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(global->add_constant(Variable(i)));
    delete global;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(AddConstants)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

}  // namespace
