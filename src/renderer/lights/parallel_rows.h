#pragma once

#include <functional>

namespace ZUtils {
class ThreadManager;
}

namespace zedx {

// Body of a row loop: (item index, worker thread index).
using RowBody = std::function<void(int item, int thread)>;

// Runs body for items 0 .. count - 1 on `threads` workers that take the next
// index from a shared counter, and returns when every item is done. With one
// thread (or no items to share) the items run in order on the calling thread.
void runParallelRows(ZUtils::ThreadManager* pool, int count, int threads, const RowBody& body);

// The process-wide default worker count, at least 1.
int defaultRowThreadCount();

}  // namespace zedx
