// Feeds arbitrary bytes to the photometric file reader, then samples, integrates
// and bakes whatever it accepted, so that reading, lookups and both parallel jobs
// see hostile grids. The jobs run on small grids to keep each input quick.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "renderer/lights/ies_file.h"
#include "renderer/lights/ies_texture.h"

namespace {

constexpr int kFuzzIntegrationSteps = 24;
constexpr zedx::IESTextureSizes kFuzzTextureSizes{8, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZUtils::IESProfile profile;
  const ZUtils::ErrorCode error = ZUtils::parseIESText(
      profile, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ies", false);
  if (error || !profile.hasCandelaValues()) return 0;
  const ZUtils::IESProfile::Direction directions[] = {
      {0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.6f, -0.48f, -0.64f}, {-0.36f, 0.48f, 0.8f}};
  for (const auto& d : directions) {
    for (int mode = 0; mode < 3; ++mode) {
      profile.sample(d, mode, false);
      profile.sample(d, mode, true);
    }
  }
  float power = 0.0f;
  ZUtils::integrateIESLightPower(profile, nullptr, 1, &power, kFuzzIntegrationSteps);
  zedx::IESProfileTexture texture;
  zedx::bakeIESProfileTexture(profile, nullptr, 1, texture, kFuzzTextureSizes);
  return 0;
}
