#pragma once

#include <functional>

namespace ZUtils {
class ThreadManager;
}

namespace zedx {

// Body of a row loop: (item index, worker thread index).
using RowBody = std::function<void(int item, int thread)>;

// Runs body for items 0 .. count - 1 as a parallel loop on `threads` threads of
// the pool (0: the pool's default), handing out one index at a time, and
// returns when every item is done. Without a pool the items run in order on
// the calling thread.
void runParallelRows(ZUtils::ThreadManager* pool, int count, int threads, const RowBody& body);

// The process-wide default worker count, at least 1.
int defaultRowThreadCount();

}  // namespace zedx
