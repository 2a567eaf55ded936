// The variable manager against the direct form. 5,000 variables; a condition of 10
// terms with 10 references, and a 1 KiB text with 20 references, evaluated and
// expanded through an installer's manager (its predefined names asked first, as in
// an installation). The anchor does the same look-ups and appends with
// std::unordered_map<std::string, std::string> and std::string, on texts already
// split into their pieces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/installer.h"

namespace {

constexpr int kVariables = 5000;

std::string nameOf(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "VAR%04d", i);
  return name;
}

std::string valueOf(int i) {
  return std::to_string(i * 7 % 1000 + 1);
}

// A text as pieces: literal text, then the name whose value follows it.
using Pieces = std::vector<std::pair<std::string, std::string>>;

struct Texts {
  std::string condition, text;
  Pieces conditionPieces, textPieces;
  std::string conditionTail, textTail;

  Texts() {
    // "[VAR....] > 0, [VAR....] > 0, ..." with ten terms.
    for (int t = 0; t < 10; ++t) {
      std::string literal = t ? " > 0, " : "";
      std::string name = nameOf(t * 487 % kVariables);
      conditionPieces.push_back({literal, name});
      condition += literal + "[" + name + "]";
    }
    conditionTail = " > 0";
    condition += conditionTail;
    // Twenty references in about 1 KiB of text.
    for (int r = 0; r < 20; ++r) {
      std::string literal = " in the folder of the installation, part " + std::to_string(r) + ": ";
      textPieces.push_back({literal, nameOf(r * 251 % kVariables)});
      text += literal + "[" + nameOf(r * 251 % kVariables) + "]";
    }
    textTail = ".";
    text += textTail;
  }
};

const Texts& texts() {
  static Texts t;
  return t;
}

struct Fixture {
  Installer installer;
  std::unordered_map<std::string, std::string> direct;

  Fixture() {
    installer.getVariableManager()->init("HostInstallation", &installer, nullptr);
    for (int i = 0; i < kVariables; ++i) {
      installer.getVariableManager()->setVariable(nameOf(i).c_str(), valueOf(i).c_str());
      direct.emplace(nameOf(i), valueOf(i));
    }
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

std::string directExpand(const Pieces& pieces, const std::string& tail) {
  const auto& direct = fixture().direct;
  std::string out;
  for (const auto& [literal, name] : pieces) {
    out += literal;
    auto found = direct.find(name);
    out += found == direct.end() ? "[" + name + "]" : found->second;
  }
  out += tail;
  return out;
}

void BM_ConditionManager(benchmark::State& state) {
  VariableManager& variables = *fixture().installer.getVariableManager();
  const std::string& condition = texts().condition;
  for (auto _ : state) benchmark::DoNotOptimize(variables.evaluateCondition(condition.c_str()));
}

void BM_ConditionDirect(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) benchmark::DoNotOptimize(directExpand(t.conditionPieces, t.conditionTail));
}

void BM_ExpandManager(benchmark::State& state) {
  VariableManager& variables = *fixture().installer.getVariableManager();
  const std::string& text = texts().text;
  char buffer[2048];
  for (auto _ : state) {
    benchmark::DoNotOptimize(variables.expand(text.c_str(), buffer, sizeof buffer, false));
    benchmark::ClobberMemory();
  }
}

void BM_ExpandDirect(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) benchmark::DoNotOptimize(directExpand(t.textPieces, t.textTail));
}

BENCHMARK(BM_ConditionManager);
BENCHMARK(BM_ConditionDirect);
BENCHMARK(BM_ExpandManager);
BENCHMARK(BM_ExpandDirect);

}  // namespace

BENCHMARK_MAIN();
