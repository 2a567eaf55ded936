// Feeds arbitrary bytes to the photometric file reader and samples whatever it
// accepted, so that reading and lookups both see hostile grids.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "renderer/lights/ies_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZUtils::IESProfile profile;
  const std::string error = ZUtils::parseIESText(
      profile, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ies", false);
  if (!error.empty() || !profile.hasCandelaValues()) return 0;
  const ZUtils::IESProfile::Direction directions[] = {
      {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.6f, -0.48f, -0.64f}, {-0.36f, 0.48f, 0.8f}};
  for (const auto& d : directions) {
    for (int mode = 0; mode < 3; ++mode) {
      profile.sample(d, mode, false);
      profile.sample(d, mode, true);
    }
  }
  return 0;
}
