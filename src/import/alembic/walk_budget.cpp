/*
 * Keeps two running totals, objects and held bytes, against limits fixed at construction from the
 * file size. take() charges an object and then its bytes through hold(). The first charge that
 * does not fit goes to refuse(), which latches the stop, so later charges fail and message() keeps
 * naming the first path.
 */
#include "import/alembic/walk_budget.h"

#include <cstdio>

namespace ZUtils {

// A 32 KiB file allows 50000 + 1024 objects and 64 + 1 MiB. The division tests for overflow before
// multiplying, so a huge size gives UINT64_MAX instead of wrapping to a small limit.
WalkBudget::WalkBudget(const char* walk, uint64_t fileBytes)
    : walk_(walk),
      fileBytes_(fileBytes),
      objectLimit_(kBaseObjects + fileBytes / kFileBytesPerObject),
      byteLimit_(kBaseBytes + (fileBytes > (UINT64_MAX - kBaseBytes) / kHeldBytesPerFileByte
                                   ? UINT64_MAX - kBaseBytes
                                   : fileBytes * kHeldBytesPerFileByte)) {}

bool WalkBudget::refuse(const std::string& path, bool objects) {
  if (!stopped_) {
    stopped_ = true;
    byObjects_ = objects;
    // Deep instance paths are long: the message keeps their start and end.
    constexpr std::size_t kShownEnds = 60;
    stoppedAt_ = path.empty()                     ? "/"
                 : path.size() <= 2 * kShownEnds ? path
                                                 : path.substr(0, kShownEnds) + "..." + path.substr(path.size() - kShownEnds);
  }
  return false;
}

bool WalkBudget::take(const std::string& path, uint64_t heldBytes) {
  if (stopped_) return false;
  if (objects_ >= objectLimit_) return refuse(path, true);
  ++objects_;
  return hold(path, heldBytes);
}

bool WalkBudget::hold(const std::string& path, uint64_t heldBytes) {
  if (stopped_) return false;
  // bytes_ never exceeds byteLimit_, so this subtraction cannot wrap, whereas adding heldBytes to
  // bytes_ could.
  if (heldBytes > byteLimit_ - bytes_) return refuse(path, false);
  bytes_ += heldBytes;
  return true;
}

std::string WalkBudget::message() const {
  if (!stopped_) return {};
  char text[512];
  if (byObjects_)
    std::snprintf(text, sizeof text, "the %s stopped at \"%s\": more than %llu objects for %llu bytes of file",
                  walk_, stoppedAt_.c_str(), static_cast<unsigned long long>(objectLimit_),
                  static_cast<unsigned long long>(fileBytes_));
  else
    std::snprintf(text, sizeof text, "the %s stopped at \"%s\": more than %llu MB kept for %llu bytes of file",
                  walk_, stoppedAt_.c_str(), static_cast<unsigned long long>(byteLimit_ >> 20),
                  static_cast<unsigned long long>(fileBytes_));
  return text;
}

}  // namespace ZUtils
