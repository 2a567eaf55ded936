// Reads arbitrary bytes as an Ogawa archive from memory: opens it, walks every object
// and property and reads every sample. Only Alembic::Util::Exception may come out.
#include <cstddef>
#include <cstdint>

#include "import/alembic/format/core/exception.h"
#include "import/alembic/format/ogawa/ogawa_archive.h"
#include "import/alembic/format/testing/archive_walk.h"

// Instances can multiply objects; a bounded walk keeps every input quick.
constexpr uint64_t kMaxObjects = 2000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!data) return 0;
  try {
    auto reader = Alembic::AbcCoreOgawa::ReadArchive()(data, size, "fuzz.abc");
    alembic_testing::walkArchive(Alembic::Abc::IArchive(reader), kMaxObjects);
  } catch (const Alembic::Util::Exception&) {
  }
  return 0;
}
