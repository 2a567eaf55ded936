// MultiThreadedFor throughput and the latency of an empty job, beside TBB's
// parallel_for on the same work with the same number of threads, and beside the
// least its protocol (one shared fetch_add per item) costs on bare threads.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// Eight plain threads, started once, that take items with the one shared
// fetch_add per item MultiThreadedFor uses and do the same work: the protocol's
// floor, without the pool's messages, records and events.
class BareThreads {
 public:
  static constexpr int kThreads = 8;

  BareThreads() {
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~BareThreads() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      quit_ = true;
      ++round_;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void run(std::vector<float>& out, int cost) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      out_ = &out;
      cost_ = cost;
      items_ = int(out.size());
      next_.value.store(0);
      running_ = kThreads;
      ++round_;
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void work() {
    uint64_t seen = 0;
    for (;;) {
      std::vector<float>* out;
      int cost, items;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return round_ != seen; });
        seen = round_;
        if (quit_) return;
        out = out_;
        cost = cost_;
        items = items_;
      }
      for (;;) {
        const int index = next_.value.fetch_add(1);
        if (index >= items) break;
        (*out)[size_t(index)] = itemWork(index, cost);
      }
      std::lock_guard<std::mutex> guard(mutex_);
      if (--running_ == 0) done_.notify_one();
    }
  }

  struct alignas(64) Counter {
    std::atomic<int> value{0};
  };
  Counter next_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  std::vector<float>* out_ = nullptr;
  int cost_ = 0, items_ = 0, running_ = 0;
  uint64_t round_ = 0;
  bool quit_ = false;
};

// The pool's loop on eight threads and the floor in the same run, alternating
// which goes first; the time reported is the pool's, with the floor and the
// ratio beside it.
void BM_MultiThreadedForAgainstFloor(benchmark::State& state) {
  static BareThreads bare;
  const int items = int(state.range(0)), cost = int(state.range(1));
  std::vector<float> out(static_cast<size_t>(items));
  Loop loop(out, cost);
  using Clock = std::chrono::steady_clock;
  double poolSeconds = 0, floorSeconds = 0;
  bool poolFirst = false;
  for (auto _ : state) {
    double took[2];
    for (int turn = 0; turn < 2; ++turn) {
      const bool poolTurn = (turn == 0) == poolFirst;
      const auto start = Clock::now();
      if (poolTurn) {
        MultiThreadedFor::execute(&loop, &pool(), items, BareThreads::kThreads, nullptr, 0);
      } else {
        bare.run(out, cost);
      }
      took[poolTurn ? 0 : 1] = std::chrono::duration<double>(Clock::now() - start).count();
      benchmark::DoNotOptimize(out.data());
    }
    poolFirst = !poolFirst;
    poolSeconds += took[0];
    floorSeconds += took[1];
    state.SetIterationTime(took[0]);
  }
  const double n = double(state.iterations());
  state.counters["floor_us"] = floorSeconds / n * 1e6;
  state.counters["ratio"] = floorSeconds > 0 ? poolSeconds / floorSeconds : 0;
  state.SetItemsProcessed(state.iterations() * items);
}

BENCHMARK(BM_MultiThreadedForAgainstFloor)
    ->Args({100000, 4})
    ->Args({1000000, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
