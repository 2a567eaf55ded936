#include "renderer/lights/parallel_rows.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zedx {

// The worker pool of the foundation is not linked in yet: the rows run on
// short-lived threads of their own, with the same hand-out order the pool's
// parallel loop uses (one index at a time from a shared counter).
void runParallelRows(ZUtils::ThreadManager* pool, int count, int threads, const RowBody& body) {
  (void)pool;
  if (count <= 0) return;
  threads = std::clamp(threads, 1, count);
  if (threads == 1) {
    for (int i = 0; i < count; ++i) body(i, 0);
    return;
  }
  std::atomic<int> next{0};
  auto worker = [&](int thread) {
    for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i, thread);
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (int t = 1; t < threads; ++t) workers.emplace_back(worker, t);
  worker(0);
  for (std::thread& w : workers) w.join();
}

int defaultRowThreadCount() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace zedx
