#include "raster_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace swd {
namespace {

constexpr double kFixedOne = 4294967296.0;  // 32 fractional bits of the minor coordinate

// The bytes a plain target last received, kept while the shader's output repeats.
struct EncodedTexel {
  PixelTarget written;
  uint8_t bytes[16];
  bool valid = false;
};

// Lines per group and the count from which a draw's lines are grouped.
constexpr size_t kLineGroup = 16;
constexpr size_t kGroupedLines = 256;

// The boxes of a draw's lines in groups of kLineGroup, made by each worker for itself the
// first time it meets the draw (a few passes over the lines against one per tile).
struct LineGroups {
  struct Box {
    float minX, minY, maxX, maxY;
  };
  uint64_t serial = 0;
  const RasterScratch* scratch = nullptr;
  size_t count = 0;
  std::vector<Box> boxes;
};

const LineGroups& groupsOf(const LineShading& l) {
  thread_local LineGroups groups;
  const std::vector<Primitive>& lines = l.scratch->primitives;
  if (groups.serial == l.serial && groups.scratch == l.scratch && groups.count == lines.size()) return groups;
  groups.serial = l.serial;
  groups.scratch = l.scratch;
  groups.count = lines.size();
  groups.boxes.resize((lines.size() + kLineGroup - 1) / kLineGroup);
  for (size_t g = 0; g < groups.boxes.size(); ++g) {
    LineGroups::Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    const size_t end = std::min(lines.size(), (g + 1) * kLineGroup);
    for (size_t i = g * kLineGroup; i < end; ++i) {
      const Primitive& p = lines[i];
      // A line with a NaN end draws nothing; fmin and fmax pass over its bounds.
      b.minX = std::fmin(b.minX, p.minX), b.minY = std::fmin(b.minY, p.minY);
      b.maxX = std::fmax(b.maxX, p.maxX), b.maxY = std::fmax(b.maxY, p.maxY);
    }
    groups.boxes[g] = b;
  }
  return groups;
}

bool sameBits(const uint4& a, const uint4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

bool sameBits(const float4* a, const float4* b, uint32_t n) {
  for (uint32_t v = 0; v < n; ++v)
    if (!sameBits(asuint(a[v]), asuint(b[v]))) return false;
  return true;
}

void writePlain(const LineTarget& t, EncodedTexel& e, const PixelTarget& w, int x, int y) {
  if (!e.valid || e.written.integer != w.integer || !sameBits(e.written.bits, w.bits)) {
    if (w.integer) {
      storeTexelUint(t.format, e.bytes, w.bits);
    } else {
      const float4 v = w.value();
      if (!detail::storeFast(t.format, e.bytes, v)) storeTexel(t.format, e.bytes, v);
    }
    e.written = w;
    e.valid = true;
  }
  std::memcpy(t.base + uint64_t(y) * t.rowPitch + uint64_t(x) * t.bpp, e.bytes, t.bpp);
}

// The shading of a line whose varyings do not change, by a shader of its varyings alone,
// with the bytes it leaves in each plain target; kept for the lines that follow.
struct FlatShading {
  bool valid = false, discarded = false;
  uint32_t count = 0;
  float4 varyings[kMaxVaryings];
  PixelTarget targets[kMaxRenderTargets];
  alignas(16) uint8_t bytes[kMaxRenderTargets][16];
};

// A line's pixel context before its varyings and position are set.
PixelContext lineContext(const LineShading& l, const Primitive& p, uint32_t worker, BindingCache& cache) {
  PixelContext ctx;
  ctx.bindings = l.bindings;
  ctx.worker = worker;
  ctx.cache = &cache;
  ctx.primitiveID = p.id;
  ctx.frontFace = p.frontFace;
  return ctx;
}

void shadeFlat(const LineShading& l, const Primitive& p, const float4* varyings, uint32_t n, const float4& position,
               uint32_t worker, FlatShading& f) {
  BindingCache cache;
  PixelContext ctx = lineContext(l, p, worker, cache);
  ctx.inputs = varyings;
  ctx.position = {position.x, position.y, position.z, position.w > 0 ? 1.0f / position.w : 0.0f};
  ctx.discarded = false;
  for (uint32_t k = 0; k < l.targetCount; ++k) ctx.targets[k] = PixelTarget{};
  l.ps(ctx);
  f.valid = true;
  f.count = n;
  for (uint32_t v = 0; v < n; ++v) f.varyings[v] = varyings[v];
  f.discarded = ctx.discarded;
  for (uint32_t k = 0; k < l.targetCount; ++k) {
    f.targets[k] = ctx.targets[k];
    const LineTarget& target = l.targets[k];
    if (!target.base || !target.plain || target.bpp > 16) continue;
    const PixelTarget& w = ctx.targets[k];
    if (w.integer) {
      storeTexelUint(target.format, f.bytes[k], w.bits);
    } else {
      const float4 v = w.value();
      if (!detail::storeFast(target.format, f.bytes[k], v)) storeTexel(target.format, f.bytes[k], v);
    }
  }
}

// The tile's pixels already written by a later line, when the lines go last to first.
struct Coverage {
  int x0 = 0, y0 = 0, width = 0;
  std::vector<uint64_t> bits;
  void reset(int tx0, int ty0, int tx1, int ty1) {
    x0 = tx0, y0 = ty0, width = tx1 - tx0;
    bits.assign((size_t(width) * size_t(ty1 - ty0) + 63) / 64, 0);
  }
  // Whether the pixel was written; marks it written.
  bool taken(int x, int y) {
    const size_t at = size_t(y - y0) * size_t(width) + size_t(x - x0);
    const uint64_t bit = uint64_t(1) << (at & 63);
    const bool was = (bits[at >> 6] & bit) != 0;
    bits[at >> 6] |= bit;
    return was;
  }
  void release(int x, int y) {
    const size_t at = size_t(y - y0) * size_t(width) + size_t(x - x0);
    bits[at >> 6] &= ~(uint64_t(1) << (at & 63));
  }
};

// `flat`: set when the draw's shader depends on its varyings alone and nothing is shaded
// per pixel. `cover`: set when the lines come last to first (every target plain); pixels
// it holds are skipped.
void rasterLine(const LineShading& l, const Primitive& p, int tx0, int ty0, int tx1, int ty1, uint32_t worker,
                EncodedTexel* encoded, FlatShading* flat, Coverage* cover) {
  const RasterScratch& r = *l.scratch;
  const PostVertex& a = r.post[p.first];
  const PostVertex& b = r.post[p.first + 1];
  const float dx = b.x - a.x, dy = b.y - a.y;
  const bool xMajor = std::fabs(dx) >= std::fabs(dy);
  const float from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
  const float lo = std::min(from, to), hi = std::max(from, to);
  if (hi - lo <= 0) return;
  // Pixels whose centre lies in [lo, hi) of the major axis, within the tile.
  const double firstD = std::ceil(double(lo - 0.5f)), lastD = std::ceil(double(hi - 0.5f));
  const double beginD = std::max(firstD, double(xMajor ? tx0 : ty0));
  const double endD = std::min(lastD, double(xMajor ? tx1 : ty1));
  if (!(beginD < endD)) return;
  const int begin = int(beginD), end = int(endD);
  const int minorLo = xMajor ? ty0 : tx0, minorHi = xMajor ? ty1 : tx1;

  // The minor coordinate at pixel centres in whole steps from a start that does not
  // depend on the tile, so that neighbouring tiles find the same pixels.
  const double span = double(to) - double(from);
  const double minorA = xMajor ? a.y : a.x, minorB = xMajor ? b.y : b.x;
  const double slope = (minorB - minorA) / span;  // at most 1 in size
  constexpr double kFar = 1048576.0;
  const double ref = std::max(firstD, -kFar);
  const double atRef = minorA + (ref + 0.5 - double(from)) * slope;
  // Within 2^20 + tile steps of |slope| <= 1 such a line stays beyond every target.
  if (!(std::fabs(atRef) < 4 * kFar)) return;
  const int64_t step = std::llround(slope * kFixedOne);
  int64_t minor = std::llround(atRef * kFixedOne) + int64_t(beginD - ref) * step;
  double t = (double(begin) + 0.5 - double(from)) / span;
  const double dt = 1.0 / span;

  // Varyings equal at both ends need no interpolation.
  const uint32_t n = std::min(l.varyings, kMaxVaryings);
  const float4* v0 = r.postVaryings.data() + size_t(p.first) * l.stride;
  const float4* v1 = r.postVaryings.data() + size_t(p.first + 1) * l.stride;
  const bool constant = sameBits(v0, v1, n);
  float4 delta[kMaxVaryings], stepped[kMaxVaryings];
  if (!constant)
    for (uint32_t v = 0; v < n; ++v) delta[v] = v1[v] - v0[v];

  if (constant && flat) {
    // One shading serves the line, and every following line of the same varyings: only
    // where it lands changes.
    bool ready = false;
    for (int i = begin; i < end; ++i, minor += step) {
      const int m = int(minor >> 32);
      if (m < minorLo || m >= minorHi) continue;
      const int x = xMajor ? i : m, y = xMajor ? m : i;
      if (cover && cover->taken(x, y)) continue;
      if (!ready) {
        if (!flat->valid || flat->count != n || !sameBits(flat->varyings, v0, n)) {
          const float tf = float(t + double(i - begin) * dt);
          const float4 position{float(x) + 0.5f, float(y) + 0.5f, a.z + tf * (b.z - a.z),
                                (1 - tf) * a.invW + tf * b.invW};
          shadeFlat(l, p, v0, n, position, worker, *flat);
        }
        if (flat->discarded) {
          if (cover) cover->release(x, y);
          return;
        }
        ready = true;
      }
      for (uint32_t k = 0; k < l.targetCount; ++k) {
        const LineTarget& target = l.targets[k];
        if (!target.base) continue;
        if (!target.plain) {
          l.writeTarget(l.draw, k, flat->targets[k], x, y);
          continue;
        }
        uint8_t* at = target.base + uint64_t(y) * target.rowPitch + uint64_t(x) * target.bpp;
        switch (target.bpp) {
          case 4:
            std::memcpy(at, flat->bytes[k], 4);
            break;
          case 8:
            std::memcpy(at, flat->bytes[k], 8);
            break;
          case 16:
            std::memcpy(at, flat->bytes[k], 16);
            break;
          default:
            std::memcpy(at, flat->bytes[k], target.bpp);
        }
      }
    }
    return;
  }

  BindingCache cache;
  PixelContext ctx = lineContext(l, p, worker, cache);
  ctx.inputs = constant ? v0 : stepped;
  for (int i = begin; i < end; ++i, minor += step, t += dt) {
    const int m = int(minor >> 32);
    if (m < minorLo || m >= minorHi) continue;
    const int x = xMajor ? i : m, y = xMajor ? m : i;
    if (cover && cover->taken(x, y)) continue;
    const float tf = float(t);
    const float z = a.z + tf * (b.z - a.z);
    const float invW = (1 - tf) * a.invW + tf * b.invW;
    if (l.perPixel) {
      const float weights[2] = {1 - tf, tf};
      l.shadePixel(l.draw, p, weights, z, invW, x, y, worker);
      continue;
    }
    if (!constant) {
      const float w1 = invW > 0 ? tf * b.invW / invW : tf;
      for (uint32_t v = 0; v < n; ++v) stepped[v] = v0[v] + delta[v] * w1;
    }
    ctx.position = {float(x) + 0.5f, float(y) + 0.5f, z, invW > 0 ? 1.0f / invW : 0.0f};
    ctx.discarded = false;
    for (uint32_t k = 0; k < l.targetCount; ++k) ctx.targets[k] = PixelTarget{};
    l.ps(ctx);
    if (ctx.discarded) {
      if (cover) cover->release(x, y);
      continue;
    }
    for (uint32_t k = 0; k < l.targetCount; ++k) {
      const LineTarget& target = l.targets[k];
      if (!target.base) continue;
      if (target.plain)
        writePlain(target, encoded[k], ctx.targets[k], x, y);
      else
        l.writeTarget(l.draw, k, ctx.targets[k], x, y);
    }
  }
}

}  // namespace

void rasterLines(const LineShading& l, int tx0, int ty0, int tx1, int ty1, uint32_t worker) {
  if (!l.ps && !l.perPixel) return;
  EncodedTexel encoded[kMaxRenderTargets];
  FlatShading flatShading;
  FlatShading* flat =
      !l.perPixel && l.pixelEntry && (l.pixelEntry->extra[0] & kPixelOfVaryingsOnly) ? &flatShading : nullptr;
  for (uint32_t k = 0; k < l.targetCount; ++k)
    if (l.targets[k].bpp > 16) flat = nullptr;
  const std::vector<Primitive>& lines = l.scratch->primitives;
  auto misses = [&](float minX, float minY, float maxX, float maxY) {
    return maxX < float(tx0) || minX > float(tx1) || maxY < float(ty0) || minY > float(ty1);
  };
  // Every target written as it is: only the last line over a pixel shows, so the lines go
  // last to first and each pixel is shaded and written once.
  bool plain = flat != nullptr;
  for (uint32_t k = 0; k < l.targetCount; ++k)
    if (l.targets[k].base && !l.targets[k].plain) plain = false;
  thread_local Coverage coverage;
  Coverage* cover = nullptr;
  if (plain) {
    coverage.reset(tx0, ty0, tx1, ty1);
    cover = &coverage;
  }
  auto draw = [&](const Primitive& p) {
    if (!misses(p.minX, p.minY, p.maxX, p.maxY)) rasterLine(l, p, tx0, ty0, tx1, ty1, worker, encoded, flat, cover);
  };
  if (lines.size() < kGroupedLines || l.serial == 0) {
    if (cover)
      for (size_t i = lines.size(); i-- > 0;) draw(lines[i]);
    else
      for (const Primitive& p : lines) draw(p);
    return;
  }
  // Many lines (an instanced draw of markers): each tile tests groups of consecutive lines
  // first, so it skips most of them a group at a time.
  const LineGroups& groups = groupsOf(l);
  const size_t count = groups.boxes.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t g = cover ? count - 1 - k : k;
    const LineGroups::Box& box = groups.boxes[g];
    if (misses(box.minX, box.minY, box.maxX, box.maxY)) continue;
    const size_t first = g * kLineGroup, end = std::min(lines.size(), first + kLineGroup);
    if (cover)
      for (size_t i = end; i-- > first;) draw(lines[i]);
    else
      for (size_t i = first; i < end; ++i) draw(lines[i]);
  }
}

}  // namespace swd
