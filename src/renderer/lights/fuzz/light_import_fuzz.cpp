// Light and environment plug-ins of mutated .zescene texts: parsed over the descriptor
// library, every light imported and the environment loaded against a scene double.
// A record with a NaN from a text without non-finite or overflowing numbers aborts.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "renderer/lights/testing/light_bed.h"

namespace {

// Text that can spell a number that is not finite as a float.
bool mayBeNonFinite(const std::string& text) {
  int digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (++digits > 30) return true;
    } else {
      digits = 0;
    }
    if (c == 'e' && i + 1 < text.size() && (std::isdigit(static_cast<unsigned char>(text[i + 1])) ||
                                            text[i + 1] == '+' || text[i + 1] == '-'))
      return true;
    if (text.compare(i, 3, "nan") == 0 || text.compare(i, 3, "inf") == 0 || text.compare(i, 3, "NaN") == 0)
      return true;
  }
  return false;
}

bool finiteFloats(const void* data, size_t bytes) {
  // Every float field of the records sits on a 4-byte boundary; other fields are read
  // as floats too, and only NaN patterns count.
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    float f;
    std::memcpy(&f, p + i, 4);
    if (std::isnan(f)) return false;
  }
  return true;
}

bool recordIsClean(const zedx::LightEx& r) {
  const zedx::Light& l = r.entry.light;
  const float fields[] = {l.color[0], l.color[1], l.color[2], l.intensity, l.diffuseContribution,
                          l.specularContribution, l.shadowBias, l.shadowRadius, l.uSize, l.vSize, l.radius,
                          l.iesWidth, l.iesLength, l.iesHeight, l.iesDiameter, l.coneAngle, l.hotspot};
  for (float f : fields)
    if (std::isnan(f)) return false;
  return finiteFloats(&l.sky, sizeof l.sky) && finiteFloats(&r.transform, sizeof r.transform);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zedx::PhotometricFileManager* profiles = new zedx::PhotometricFileManager(nullptr, nullptr);
  static zedx::testing::LightBed* bed = new zedx::testing::LightBed(PROSKET_SHELLDESCS_LIB, profiles);
  const std::string text(reinterpret_cast<const char*>(data), size);
  bed->lights.clear();
  bed->scene = zedx::testing::FakeLightScene();
  bed->parse(text);
  bed->loadAll();
  bed->loadEnvironment(size % 2 == 1, size % 3 == 0 ? ZUtils::Vector{0, 1, 0} : ZUtils::Vector{0, 0, 1});
  // Reload every light in place, as a live-link update would.
  for (int32_t i = 0; i < bed->lights.count(); ++i) {
    if (bed->lights[i]->entry.deleted) continue;
    ZUtils::ZethPlugin* p = bed->instance(bed->lights[i]->name.text());
    if (p) bed->importer().loadLight(i, p, bed->context, nullptr, nullptr);
  }
  if (!mayBeNonFinite(text)) {
    for (int32_t i = 0; i < bed->lights.count(); ++i)
      if (!recordIsClean(*bed->lights[i])) std::abort();
    const zedx::EnvParams& env = bed->environment.env;
    if (!finiteFloats(env.color, sizeof env.color) || std::isnan(env.multiplier) || std::isnan(env.rotation))
      std::abort();
  }
  return 0;
}
