#pragma once

#include <type_traits>

#include "foundation/multi_threaded_for.h"

namespace zedx {

// The loop job over a body callable as body(item index, worker thread index).
// The body is held by reference: nothing is allocated to run it.
template <class Body>
class RowJob final : public ZUtils::MultiThreadedFor {
 public:
  explicit RowJob(Body& body) : body_(body) {}
  void processItem(int index, std::atomic<int32_t>*, int threadIndex, int) override {
    body_(index, threadIndex);
  }
  const char* getName() override { return "Parallel rows"; }

 private:
  Body& body_;
};

// Runs body for items 0 .. count - 1 as a parallel loop on `threads` threads of
// the pool (0: the pool's default), handing out one index at a time, and
// returns when every item is done. Without a pool the items run in order on
// the calling thread. An exception of the body, or ZUtils::ExceptionMsg when
// the pool cannot run the loop, reaches the caller.
template <class Body>
void runParallelRows(ZUtils::ThreadManager* pool, int count, int threads, Body&& body) {
  if (count <= 0) return;
  RowJob<std::remove_reference_t<Body>> job(body);
  ZUtils::MultiThreadedFor::execute(&job, pool, count, threads > 0 ? threads : 0, nullptr, 0);
}

// The process-wide default worker count, at least 1.
int defaultRowThreadCount();

}  // namespace zedx
