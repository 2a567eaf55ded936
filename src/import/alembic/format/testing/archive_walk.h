#pragma once

// Test support: visits everything an archive holds (objects through instances, every
// property, every sample of every property, the schemas' own reads) so that tests and
// fuzzers can check that a damaged archive either reads or throws.

#include <cstdint>
#include <string>

#include "import/alembic/format/abc/i_archive.h"

namespace alembic_testing {

struct WalkTotals {
  uint64_t objects = 0;
  uint64_t properties = 0;
  uint64_t samples = 0;
  uint64_t sampleBytes = 0;  // bytes of the values returned
  uint64_t checksum = 0;     // of every value byte, in walk order
};

// Walks at most maxObjects objects (instances can make trees far larger than files).
// Throws whatever the reader throws.
WalkTotals walkArchive(const Alembic::Abc::IArchive& archive, uint64_t maxObjects = 20000);

}  // namespace alembic_testing
