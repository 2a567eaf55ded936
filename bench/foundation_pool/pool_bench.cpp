// MultiThreadedFor throughput and the latency of an empty job, beside TBB's
// parallel_for on the same work with the same number of threads.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "foundation/multi_threaded_for.h"
#include "foundation/win_thread_manager.h"

namespace {

using namespace ZUtils;

// A small, fixed amount of arithmetic per item, written to the item's slot.
inline float itemWork(int index, int cost) {
  float x = float(index) * 0.001f;
  for (int i = 0; i < cost; ++i) x = std::sqrt(x * x + 1.0f) * 0.999f;
  return x;
}

class Loop : public MultiThreadedFor {
 public:
  Loop(std::vector<float>& out, int cost) : out_(out), cost_(cost) {}
  void processItem(int index, std::atomic<int32_t>*, int, int) override {
    out_[index] = itemWork(index, cost_);
  }

 private:
  std::vector<float>& out_;
  int cost_;
};

class EmptyJob : public MultiThreaded {
 public:
  int run(std::atomic<int32_t>*, std::atomic<int32_t>*, int, int) override { return 0; }
};

WinThreadManager& pool() {
  static WinThreadManager* instance = new WinThreadManager(nullptr);
  return *instance;
}

int threads() {
  return getDefaultThreadCount();
}

tbb::global_control& tbbThreads() {
  static tbb::global_control control(tbb::global_control::max_allowed_parallelism, size_t(threads()));
  return control;
}

// Arguments: item count, work per item.
void BM_MultiThreadedFor(benchmark::State& state) {
  const int items = int(state.range(0)), cost = int(state.range(1));
  std::vector<float> out(static_cast<size_t>(items));
  Loop loop(out, cost);
  for (auto _ : state) {
    MultiThreadedFor::execute(&loop, &pool(), items, threads(), nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_TbbParallelFor(benchmark::State& state) {
  tbbThreads();
  const int items = int(state.range(0)), cost = int(state.range(1));
  std::vector<float> out(static_cast<size_t>(items));
  for (auto _ : state) {
    tbb::parallel_for(tbb::blocked_range<int>(0, items), [&](const tbb::blocked_range<int>& r) {
      for (int i = r.begin(); i < r.end(); ++i) out[size_t(i)] = itemWork(i, cost);
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * items);
}

// One item at a time, as MultiThreadedFor hands them out.
void BM_TbbParallelForSingleItems(benchmark::State& state) {
  tbbThreads();
  const int items = int(state.range(0)), cost = int(state.range(1));
  std::vector<float> out(static_cast<size_t>(items));
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, items, 1),
        [&](const tbb::blocked_range<int>& r) {
          for (int i = r.begin(); i < r.end(); ++i) out[size_t(i)] = itemWork(i, cost);
        },
        tbb::simple_partitioner());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_EmptyRunMultiThreaded(benchmark::State& state) {
  EmptyJob job;
  for (auto _ : state) pool().runMultiThreaded(threads(), &job, nullptr, 0);
}

// The same: one empty task per thread.
void BM_TbbEmptyParallelFor(benchmark::State& state) {
  tbbThreads();
  const int n = threads();
  for (auto _ : state) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, n, 1),
        [](const tbb::blocked_range<int>& r) { benchmark::DoNotOptimize(r); }, tbb::simple_partitioner());
  }
}

void loopArguments(benchmark::internal::Benchmark* b) {
  b->Args({100000, 4})->Args({100000, 64})->Args({1000000, 4})->Args({10000, 1024});
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_MultiThreadedFor)->Apply(loopArguments);
BENCHMARK(BM_TbbParallelFor)->Apply(loopArguments);
BENCHMARK(BM_TbbParallelForSingleItems)->Apply(loopArguments);
BENCHMARK(BM_EmptyRunMultiThreaded)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TbbEmptyParallelFor)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
