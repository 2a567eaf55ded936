#pragma once

#include "foundation/ref_string.h"
#include "foundation/shared_array.h"

namespace ZUtils {

// Releases a holder of strings. When it holds the last reference to an array it
// owns (mode 1), the strings are released from the last to the first first.
// Afterwards the holder is empty (data, control, count and mode all zero).
inline void releaseStringArray(SharedArray<RefString>& array) {
  if (array.mode() == 1 && array.refCount() == 1) {
    for (int i = array.count(); i-- > 0;) {
      if (!array[i].isNull()) array[i].reset();
    }
  }
  array.release();
}

// Releases a shared array when the scope ends.
template <class T>
class SharedArrayGuard {
 public:
  explicit SharedArrayGuard(SharedArray<T>& array) : array_(array) {}
  ~SharedArrayGuard() {
    if constexpr (std::is_same_v<T, RefString>) {
      releaseStringArray(array_);
    } else {
      array_.release();
    }
  }
  SharedArrayGuard(const SharedArrayGuard&) = delete;
  SharedArrayGuard& operator=(const SharedArrayGuard&) = delete;

 private:
  SharedArray<T>& array_;
};

}  // namespace ZUtils
