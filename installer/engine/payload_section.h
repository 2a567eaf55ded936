// One section of the payload (description or archive) as the reader holds it: where
// its (unpacked) bytes are, the records of its entries and an index from alias to
// the last entry that has it.
#pragma once

#include <cstdint>

#include "engine/payload_format.h"
#include "engine/section_bytes.h"
#include "system/zutils/hash_map.h"
#include "system/zutils/table.h"

class PayloadSection {
 public:
  PayloadSection() = default;
  ~PayloadSection() { release(); }
  PayloadSection(const PayloadSection&) = delete;
  PayloadSection& operator=(const PayloadSection&) = delete;

  bool hasData() const { return data != nullptr; }
  // Frees the bytes (removing a spill file); the records stay.
  void release() {
    delete data;
    data = nullptr;
    size = 0;
  }
  // Replaces the bytes and the records with those of a new load.
  void take(SectionBytes* bytes, int64_t bytesSize, ZE::Table<EntryRecord>& records) {
    release();
    data = bytes;
    size = bytesSize;
    entries.swap(records);
    entries.setStep(100);
    latestByAlias.clear();
    for (int32_t i = 0; i < entries.count(); ++i) latestByAlias.insertOrReplace(entries[i].header.alias, i);
  }

  SectionBytes* data = nullptr;
  int64_t size = 0;
  ZE::Table<EntryRecord> entries{100};
  ZUtils::HashMap<int32_t> latestByAlias;
  uint8_t solid = 0;
  int32_t stripeCount = 0;  // of a solid section
};
