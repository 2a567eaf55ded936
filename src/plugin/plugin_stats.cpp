// The plug-in usage report's helpers: the scene's sorted type names and the counts
// kept over every scene loaded, with counters of common identity and fast-path
// forms of the UVW generators and a few textures.
#include <cstring>
#include <string>

#include "plugin/parameter_readers.h"
#include "plugin/plugin_map.h"
#include "plugin/sort_strings.h"

namespace zedx {

namespace {

// Compares just the first eight characters, so "SettingsGI" and a bare "Settings" both match,
// while a shorter name differs at its terminator.
bool isSettings(const char* name) {
  return std::strncmp(name, "Settings", 8) == 0;
}

bool isIdentity(const Transform& t) {
  return t == Transform{};
}

// "_0", "_1", "_2" for three equal values of 0 to 2, "_unknown" for other equal
// values, "_different" otherwise.
void countTriple(PluginUsageMap& usage, const char* prefix, int a, int b, int c) {
  const char* suffix = "_different";
  // Wraps of 1, 1, 0 count under "_different"; 3, 3, 3 agree but fall outside 0 to 2 and count
  // under "_unknown".
  if (a == b && b == c) suffix = a == 0 ? "_0" : a == 1 ? "_1" : a == 2 ? "_2" : "_unknown";
  std::string name = std::string(prefix) + suffix;
  addUsageCount(usage, name.c_str(), 1);
}

// One call adds one to a wrap, a crop and a mode counter and to one side of both fast/slow pairs,
// so the two sides of a pair add up to the number of instances examined.
void countUVWGenChannel(PluginUsageMap& usage, ZethPlugin* p) {
  int wrap[3] = {getIntParam(p, "wrap_u"), getIntParam(p, "wrap_v"), getIntParam(p, "wrap_w")};
  int crop[3] = {getIntParam(p, "crop_u"), getIntParam(p, "crop_v"), getIntParam(p, "crop_w")};
  int mode = getIntParam(p, "wrap_mode");
  Vector coverage = getVectorParam(p, "coverage");
  Transform tex = getTransformParam(p, "tex_transform");
  Transform uvw = getTransformParam(p, "uvw_transform");
  countTriple(usage, "UVWGenChannel_wrap", wrap[0], wrap[1], wrap[2]);
  countTriple(usage, "UVWGenChannel_crop", crop[0], crop[1], crop[2]);
  addUsageCount(usage, mode == 0 ? "UVWGenChannel_mode_0" : mode == 1 ? "UVWGenChannel_mode_1" : "UVWGenChannel_mode_unknown",
                1);
  // The uvw transform is left out of this test and gets its own fast/slow pair below, so an
  // instance can be fast here and slow there.
  bool fast = wrap[0] == 1 && wrap[1] == 1 && wrap[2] == 0 && crop[0] == 0 && crop[1] == 0 && crop[2] == 0 &&
              mode == 1 && coverage == Vector{1, 1, 1} && isIdentity(tex);
  addUsageCount(usage, fast ? "UVWGenChannel_fast" : "UVWGenChannel_slow", 1);
  const ZUtils::Matrix& m = uvw.m;
  // Accepts a matrix that scales and offsets u and v independently and leaves w alone. The scales
  // m.v[0].x and m.v[1].y may have any value, so an identity transform passes too and is counted
  // here as well as under "_is_id".
  bool scaleOffsetUV = m.v[0].y == 0 && m.v[0].z == 0 && m.v[1].x == 0 && m.v[1].z == 0 && m.v[2].x == 0 &&
                       m.v[2].y == 0 && m.v[2].z == 1 && uvw.offs.z == 0;
  addUsageCount(usage, scaleOffsetUV ? "UVWGenChannel_fast_uvw_tm" : "UVWGenChannel_slow_uvw_tm", 1);
  if (isIdentity(uvw)) addUsageCount(usage, "UVWGenChannel_uvw_tm_is_id", 1);
}

// All six parameters must hold their neutral value exactly; a multiplier of 0.999 already
// disqualifies the texture.
bool isIdentityTexOutput(ZethPlugin* p) {
  return getColorParam(p, "color_mult") == Color{1, 1, 1} && getColorParam(p, "color_offset") == Color{0, 0, 0} &&
         getAColorParam(p, "output_mult") == AColor{1, 1, 1, 1} && getIntParam(p, "invert") == 0 &&
         getIntParam(p, "output_clamp") == 0 && getIntParam(p, "alpha_from_intensity") == 0;
}

bool isIdentityBezierCurve(ZethPlugin* p) {
  ZUtils::ZethPluginParameter* points = p->getParameter("points");
  if (!points) return false;
  int n = 0;
  const float* f = points->getFloatArray(&n, 0);
  // Six floats make up a point and the division drops a remainder, so 12 to 17 floats pass as two
  // points and 18 are refused as three.
  if (!f || n / 6 != 2) return false;
  if (getIntParam(p, "use_end_tangents") == 0 || getIntParam(p, "out_of_range_type") != 0) return false;
  // Indices 0 and 1 are the first point's position and 6 and 7 the second's: the curve must run
  // from (0, 0) to (1, 1). The other four floats of a point are not looked at.
  if (f[0] != 0 || f[1] != 0 || f[6] != 1 || f[7] != 1) return false;
  ZUtils::ZethPluginParameter* types = p->getParameter("types");
  int t = 0;
  const int* ti = types ? types->getIntArray(&t, 0) : nullptr;
  // The length test comes before the reads of ti[0] and ti[1]; a missing or shorter type list
  // means the curve is not an identity.
  return ti && t >= 2 && ti[0] == 0 && ti[1] == 0;
}

}  // namespace

void addUsageCount(PluginUsageMap& usage, const char* name, int32_t n) {
  bool inserted = false;
  auto it = usage.insert(name, n, &inserted);
  // A new entry already holds n from the insertion, so adding is for existing names: 2 and then 3
  // gives 5, while adding in both cases would count the first call twice.
  if (!inserted) it.value() += n;
}

void ZethPluginMap::getSortedTypeNames(ZE::Table<ZUtils::RefString>& out) const {
  out.clear();
  for (auto it = byType_.begin(); it != byType_.end(); ++it)
    if (!isSettings(it.key())) out.append(ZUtils::RefString(it.key()));
  // The last index is inclusive, hence the minus one; tables of zero or one name need no sorting.
  if (out.count() > 1) sortStrings(out.items(), 0, out.count() - 1);
}

// The usage map is added to and not cleared, which is what lets totals build up over several
// scenes.
void ZethPluginMap::accumulatePluginStats(PluginUsageMap& usage) const {
  for (auto it = byType_.begin(); it != byType_.end(); ++it) {
    const char* type = it.key();
    if (isSettings(type)) continue;
    const List& list = *it.value();
    // Null entries are part of this count but are skipped in the loop below, so a type's total can
    // exceed the sum of its fast and slow counters.
    addUsageCount(usage, type, list.count());
    for (ZethPlugin* p : list) {
      if (!p) continue;
      if (std::strcmp(type, "UVWGenChannel") == 0) {
        countUVWGenChannel(usage, p);
      } else if (std::strcmp(type, "UVWGenObject") == 0) {
        if (isIdentity(getTransformParam(p, "uvw_transform"))) addUsageCount(usage, "UVWGenObject_uvw_tm_is_id", 1);
      } else if (std::strcmp(type, "TexOutput") == 0) {
        if (isIdentityTexOutput(p)) addUsageCount(usage, "TexOutput_Identity", 1);
      } else if (std::strcmp(type, "TexBezierCurve") == 0) {
        if (isIdentityBezierCurve(p)) addUsageCount(usage, "TexBezierCurve_Identity", 1);
      }
    }
  }
}

}  // namespace zedx
