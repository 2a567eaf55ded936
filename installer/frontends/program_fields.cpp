// The two fields of the program file that the packaging step patches: the payload
// offset and the static override region. They are writable data so that they are
// stored in the file as built, and they are read through a barrier so that the
// compiler never folds the texts they are built with into the code.
#include <cstdint>
#include <cstring>

#include "frontends/command_line.h"

namespace {

struct OverrideRegion {
  char region[CommandLineOverride::kRegionSize];
  char end[34];
};

}  // namespace

// The symbols are not named as the texts, so the texts occur once in the file.
extern "C" {
__attribute__((used)) char installerPayloadOffsetField[20] = "_BINARYIMAGEOFFSET_";
__attribute__((used)) OverrideRegion installerStaticOverrideRegion = {"_INSTALL_STATIC_CMD_OVERRIDE_",
                                                                      "_INSTALL_CMD_OVERRIDE_BUFFER_END_"};
}

namespace {

template <typename T>
const uint8_t* laundered(T* p) {
  const void* q = p;
  asm volatile("" : "+r"(q));
  return static_cast<const uint8_t*>(q);
}

}  // namespace

const uint8_t* CommandLineOverride::staticRegion() {
  return laundered(installerStaticOverrideRegion.region);
}

bool hasEmbeddedPayload() { return std::memcmp(laundered(installerPayloadOffsetField), "_BIN", 4) != 0; }

uint32_t embeddedPayloadOffset() {
  const uint8_t* b = laundered(installerPayloadOffsetField);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
