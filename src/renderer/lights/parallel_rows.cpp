#include "renderer/lights/parallel_rows.h"

#include <algorithm>

#include "foundation/multi_threaded_for.h"

namespace zedx {
namespace {

class RowJob final : public ZUtils::MultiThreadedFor {
 public:
  explicit RowJob(const RowBody& body) : body_(body) {}
  void processItem(int index, std::atomic<int32_t>*, int threadIndex, int) override {
    body_(index, threadIndex);
  }
  const char* getName() override { return "Parallel rows"; }

 private:
  const RowBody& body_;
};

}  // namespace

void runParallelRows(ZUtils::ThreadManager* pool, int count, int threads, const RowBody& body) {
  if (count <= 0) return;
  RowJob job(body);
  ZUtils::MultiThreadedFor::execute(&job, pool, count, std::max(threads, 0), nullptr, 0);
}

int defaultRowThreadCount() {
  return std::max(1, ZUtils::getDefaultThreadCount());
}

}  // namespace zedx
