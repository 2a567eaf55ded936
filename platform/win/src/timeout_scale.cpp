/*
 * Stretches timeouts by a factor kept in a file under the root, which is read on every call, so a
 * new factor applies from the next timeout on.
 */
#include "win/timeout_scale.h"
#include "state_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/root.h"
#include "win/sync.h"

namespace win {

DWORD scaledTimeout(DWORD milliseconds) {
  // No wait and endless wait keep their meaning under any factor.
  if (milliseconds == 0 || milliseconds == INFINITE) return milliseconds;
  std::string text;
  if (!readStateFile(rootFile(kTimeoutScaleFile), text) || text.empty()) return milliseconds;
  char* end = nullptr;
  const double factor = std::strtod(text.c_str(), &end);
  // Text without a leading number, NaN, infinity, zero and negatives leave the timeout unscaled.
  if (end == text.c_str() || !(factor > 0) || !std::isfinite(factor)) return milliseconds;
  const double scaled = std::ceil(double(milliseconds) * factor);
  if (scaled < 1) return 1;
  // Stays below INFINITE, so a large finite wait cannot turn endless.
  if (scaled >= double(INFINITE - 1)) return INFINITE - 1;
  return DWORD(scaled);
}

void setTimeoutScale(double factor) {
  ensureRoot();
  char text[64];
  std::snprintf(text, sizeof text, "%g\n", factor);
  replaceStateFile(rootFile(kTimeoutScaleFile), text);
}

}  // namespace win
