// The bytes of one payload file, as the payload reader hands them out: a heap block
// with a NUL byte after its last content byte. Release frees the bytes and nulls them.
#pragma once

#include <cstdint>

#include "system/zutils/heap.h"

struct AliasData {
  AliasData() = default;
  ~AliasData() { release(); }
  AliasData(const AliasData&) = delete;
  AliasData& operator=(const AliasData&) = delete;
  void release() {
    ZUtils::freeAndNull(data);
    size = 0;
  }

  int64_t size = 0;
  char* data = nullptr;
};
