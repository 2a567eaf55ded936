#include "raster_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "worker_pool.h"

namespace swd {
namespace {

constexpr double kFixedOne = 4294967296.0;  // 32 fractional bits of the minor coordinate

// The bytes a plain target last received, kept while the shader's output repeats.
struct EncodedTexel {
  PixelTarget written;
  uint8_t bytes[16];
  bool valid = false;
};

// Lines from which a draw sorts them into its tiles, and lines per chunk of the sort.
constexpr size_t kSortedLines = 256;
constexpr size_t kSortChunk = 2048;
// The most tile entries a sort makes, per line and beyond: long lines (whose boxes meet
// many tiles) are walked unsorted rather than copied into every tile.
constexpr uint64_t kEntriesPerLine = 8, kEntriesBeyond = 65536;
// Lines per chunk of the parallel assembly.
constexpr uint64_t kAssemblyChunk = 1024;

// std::llround for |v| < 2^62, without the library call: v less its truncation is exact.
int64_t roundHalfAway(double v) {
  int64_t t = int64_t(v);
  const double rest = v - double(t);
  if (rest >= 0.5) ++t;
  if (rest <= -0.5) --t;
  return t;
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
  uint32_t run = LineEnds::kUnknown;  // the sorted run of lines it was made for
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

// The tile's pixels already written by a later line, when the lines go last to first: a
// byte a pixel (a tile's fit in the first-level cache), tested and set without a shift.
struct Coverage {
  int x0 = 0, y0 = 0, width = 0;
  std::vector<uint8_t> written;
  void reset(int tx0, int ty0, int tx1, int ty1) {
    x0 = tx0, y0 = ty0, width = tx1 - tx0;
    written.assign(size_t(width) * size_t(ty1 - ty0), 0);
  }
  // Whether the pixel was written; marks it written.
  bool taken(int x, int y) {
    uint8_t& w = written[size_t(y - y0) * size_t(width) + size_t(x - x0)];
    const bool was = w != 0;
    w = 1;
    return was;
  }
  void release(int x, int y) { written[size_t(y - y0) * size_t(width) + size_t(x - x0)] = 0; }
};

// `flat`: set when the draw's shader depends on its varyings alone and nothing is shaded
// per pixel. `cover`: set when the lines come last to first (every target plain); pixels
// it holds are skipped.
void rasterLine(const LineShading& l, const LineEnds& e, int tx0, int ty0, int tx1, int ty1, uint32_t worker,
                EncodedTexel* encoded, FlatShading* flat, Coverage* cover) {
  const RasterScratch& r = *l.scratch;
  const PostVertex& a = e.a;
  const PostVertex& b = e.b;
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
  const int64_t step = roundHalfAway(slope * kFixedOne);
  int64_t minor = roundHalfAway(atRef * kFixedOne) + int64_t(beginD - ref) * step;
  double t = (double(begin) + 0.5 - double(from)) / span;
  const double dt = 1.0 / span;

  // Varyings equal at both ends need no interpolation.
  const uint32_t n = std::min(l.varyings, kMaxVaryings);
  const float4* v0 = r.postVaryings.data() + size_t(e.first) * l.stride;
  const float4* v1 = r.postVaryings.data() + size_t(e.first + 1) * l.stride;
  const bool constant = e.run == LineEnds::kUnknown ? sameBits(v0, v1, n) : e.run != LineEnds::kVarying;
  if (constant && flat) {
    // One shading serves the line, and every following line of the same varyings: only
    // where it lands changes.
    bool ready = false;
    // The coverage byte of pixel (i, m): a step along each axis from where (0, 0) would be.
    uint8_t* const written = cover ? cover->written.data() : nullptr;
    const ptrdiff_t width = cover ? cover->width : 0;
    const ptrdiff_t majorStep = xMajor ? 1 : width, minorStep = xMajor ? width : 1;
    const ptrdiff_t origin = cover ? -(ptrdiff_t(cover->y0) * width + cover->x0) : 0;
    for (int i = begin; i < end; ++i, minor += step) {
      const int m = int(minor >> 32);
      if (m < minorLo || m >= minorHi) continue;
      if (written) {
        uint8_t& w = written[origin + ptrdiff_t(i) * majorStep + ptrdiff_t(m) * minorStep];
        if (w) continue;
        w = 1;
      }
      const int x = xMajor ? i : m, y = xMajor ? m : i;
      if (!ready) {
        // A line of the run the shading was made for has its varyings: they go unread.
        const bool sameRun = flat->valid && e.run < LineEnds::kVarying && flat->run == e.run;
        if (!sameRun && (!flat->valid || flat->count != n || !sameBits(flat->varyings, v0, n))) {
          const float tf = float(t + double(i - begin) * dt);
          const float4 position{float(x) + 0.5f, float(y) + 0.5f, a.z + tf * (b.z - a.z),
                                (1 - tf) * a.invW + tf * b.invW};
          shadeFlat(l, r.primitives[e.primitive], v0, n, position, worker, *flat);
        }
        flat->run = e.run;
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

  float4 delta[kMaxVaryings], stepped[kMaxVaryings];
  if (!constant)
    for (uint32_t v = 0; v < n; ++v) delta[v] = v1[v] - v0[v];
  const Primitive& p = r.primitives[e.primitive];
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
  const LineBins& bins = l.scratch->bins;
  const bool sorted = bins.serial != 0 && bins.serial == l.serial && tx0 >= bins.x0 && ty0 >= bins.y0 &&
                      (tx0 - bins.x0) % bins.tileW == 0 && (ty0 - bins.y0) % bins.tileH == 0 &&
                      tx1 == std::min(tx0 + bins.tileW, bins.x1) &&
                      ty1 == std::min(ty0 + bins.tileH, bins.y1);
  if (sorted) {
    // The tile's own lines, which meet it.
    const size_t tile =
        size_t((ty0 - bins.y0) / bins.tileH) * size_t(bins.tilesX) + size_t((tx0 - bins.x0) / bins.tileW);
    const LineEnds* own = bins.lines.data() + bins.start[tile];
    const size_t count = bins.start[tile + 1] - bins.start[tile];
    if (cover)
      for (size_t k = count; k-- > 0;)
        rasterLine(l, own[k], tx0, ty0, tx1, ty1, worker, encoded, flat, cover);
    else
      for (size_t k = 0; k < count; ++k)
        rasterLine(l, own[k], tx0, ty0, tx1, ty1, worker, encoded, flat, cover);
    return;
  }
  const std::vector<PostVertex>& post = l.scratch->post;
  auto draw = [&](size_t i) {
    const Primitive& p = lines[i];
    if (misses(p.minX, p.minY, p.maxX, p.maxY)) return;
    const LineEnds e{post[p.first], post[p.first + 1], p.first, uint32_t(i)};
    rasterLine(l, e, tx0, ty0, tx1, ty1, worker, encoded, flat, cover);
  };
  if (cover)
    for (size_t i = lines.size(); i-- > 0;) draw(i);
  else
    for (size_t i = 0; i < lines.size(); ++i) draw(i);
}

void assembleLineList(WorkerPool& pool, const LineList& d, RasterScratch& r) {
  const uint32_t io = d.io, stride = 1 + io;
  const uint32_t perInstance = d.count / 2;
  const uint64_t total = uint64_t(perInstance) * d.instances;
  // Grown, never shrunk, but for the primitives: every line writes its own entries.
  if (r.post.size() < 2 * total) r.post.resize(2 * total);
  if (r.postVaryings.size() < 2 * total * io) r.postVaryings.resize(2 * total * io);
  r.primitives.resize(total);
  std::vector<uint32_t>& runs = r.bins.runs;
  runs.resize(total);
  const uint64_t chunks = (total + kAssemblyChunk - 1) / kAssemblyChunk;
  std::vector<uint64_t> kept(chunks);
  // Each chunk's bounds of its lines' boxes (NaN passed over, as fmin and fmax would).
  std::vector<float4> bounds(chunks);
  pool.run(chunks, 1, [&](uint64_t begin, uint64_t end, uint32_t) {
    thread_local std::vector<float4> clipIn, clipOut;
    for (uint64_t c = begin; c < end; ++c) {
      const uint64_t first = c * kAssemblyChunk, last = std::min(total, first + kAssemblyChunk);
      uint64_t out = first;
      // Runs of lines whose compared varyings stay the same along them and from line to
      // line (a wire shape's edges), numbered by their first line, begun again each chunk.
      const float4* runVaryings = nullptr;
      uint32_t run = LineEnds::kVarying;
      uint64_t instance = first / perInstance, line = first % perInstance;
      float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
      for (uint64_t k = first; k < last; ++k, ++line) {
        if (line == perInstance) line = 0, ++instance;
        const float4* a = d.vertexOut + (instance * d.count + 2 * line) * stride;
        const float4* b = a + stride;
        bool inside = true;
        for (const float4* v : {a, b})
          if (!(v->w > 1e-6f && v->z >= 0 && (!d.depthClip || v->z <= v->w))) inside = false;
        if (!inside) {
          // Clipped as a degenerate polygon: the ends, then the first again.
          clipIn.assign(a, b + stride);
          clipIn.insert(clipIn.end(), a, a + stride);
          clipPolygon(clipIn, clipOut, stride, d.depthClip);
          if (clipIn.empty()) continue;
          a = clipIn.data();
          b = clipIn.data() + (clipIn.size() / stride >= 2 ? stride : 0);
        }
        PostVertex* q = &r.post[2 * k];
        q[0] = toViewport(a[0], d.viewport);
        q[1] = toViewport(b[0], d.viewport);
        float4* varyings = r.postVaryings.data() + 2 * k * io;
        for (uint32_t v = 0; v < io; ++v) varyings[v] = a[1 + v], varyings[io + v] = b[1 + v];
        if (!sameBits(varyings, varyings + io, d.compared)) {
          run = LineEnds::kVarying;
        } else if (run == LineEnds::kVarying || !sameBits(runVaryings, varyings, d.compared)) {
          run = uint32_t(k);
          runVaryings = varyings;
        }
        runs[out] = run;
        const Primitive& p = r.primitives[out++] = {uint32_t(2 * k),
                                                    uint32_t(k),
                                                    true,
                                                    std::min(q[0].x, q[1].x),
                                                    std::min(q[0].y, q[1].y),
                                                    std::max(q[0].x, q[1].x),
                                                    std::max(q[0].y, q[1].y)};
        minX = p.minX < minX ? p.minX : minX, minY = p.minY < minY ? p.minY : minY;
        maxX = p.maxX > maxX ? p.maxX : maxX, maxY = p.maxY > maxY ? p.maxY : maxY;
      }
      kept[c] = out - first;
      bounds[c] = {minX, minY, maxX, maxY};
    }
  });
  // Close the gaps the clipped-away lines left.
  uint64_t at = 0;
  for (uint64_t c = 0; c < chunks; ++c) {
    const uint64_t first = c * kAssemblyChunk;
    if (at != first && kept[c]) {
      std::memmove(static_cast<void*>(&r.primitives[at]), &r.primitives[first], kept[c] * sizeof(Primitive));
      std::memmove(&runs[at], &runs[first], kept[c] * sizeof(uint32_t));
    }
    at += kept[c];
  }
  r.primitives.resize(at);
  runs.resize(at);
  float4& box = r.bins.box;
  box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const float4& b : bounds) {
    box.x = b.x < box.x ? b.x : box.x, box.y = b.y < box.y ? b.y : box.y;
    box.z = b.z > box.z ? b.z : box.z, box.w = b.w > box.w ? b.w : box.w;
  }
}

namespace {

// The tiles [first, last] of a row (or column) of tiles from `origin`, `size` apart and
// clipped at `end`, that a line's box [lo, hi] meets as the walk tests it: a tile from t0
// to t1 when hi >= t0 and lo <= t1. False when none does.
bool tilesMet(float lo, float hi, int origin, int size, float perSize, int end, int tiles, int& first,
              int& last) {
  if (!(lo <= hi)) return false;  // a NaN end: the line draws nothing
  auto start = [&](int j) { return float(origin + j * size); };
  auto stop = [&](int j) { return float(std::min(origin + (j + 1) * size, end)); };
  // Near the answer, then exactly by the test itself.
  auto estimate = [&](float v) {
    const float j = (v - float(origin)) * perSize;
    return j >= float(tiles - 1) ? tiles - 1 : j > 0 ? int(j) : 0;
  };
  first = estimate(lo);
  while (first > 0 && stop(first - 1) >= lo) --first;
  while (first < tiles && stop(first) < lo) ++first;
  last = estimate(hi);
  while (last + 1 < tiles && start(last + 1) <= hi) ++last;
  while (last >= 0 && start(last) > hi) --last;
  return first <= last;
}

}  // namespace

void sortLinesIntoTiles(WorkerPool& pool, RasterScratch& r, uint64_t serial, uint32_t varyings, uint32_t stride,
                        int x0, int y0, int x1, int y1, int tileW, int tileH) {
  LineBins& b = r.bins;
  b.serial = 0;
  const std::vector<Primitive>& lines = r.primitives;
  // Tile indices are kept in 16 bits.
  if (lines.size() < kSortedLines || serial == 0 || x1 <= x0 || y1 <= y0 || (x1 - x0) / tileW >= 65535 ||
      (y1 - y0) / tileH >= 65535)
    return;
  b.x0 = x0, b.y0 = y0, b.x1 = x1, b.y1 = y1, b.tileW = tileW, b.tileH = tileH;
  b.tilesX = (x1 - x0 + tileW - 1) / tileW;
  b.tilesY = (y1 - y0 + tileH - 1) / tileH;
  const size_t tiles = size_t(b.tilesX) * size_t(b.tilesY);
  // A few chunks a worker, so that the counts (a chunk's for every tile) stay small.
  const size_t chunks =
      std::clamp<size_t>((lines.size() + kSortChunk - 1) / kSortChunk, 1, 4 * size_t(pool.concurrency()));
  const size_t chunkLines = (lines.size() + chunks - 1) / chunks;
  b.counts.assign(chunks * tiles, 0);
  if (b.met.size() < 4 * lines.size()) b.met.resize(4 * lines.size());
  const float perW = 1.0f / float(tileW), perH = 1.0f / float(tileH);
  // The tiles each line meets, counted per chunk; a line that meets none gets an empty range.
  pool.run(chunks, 1, [&](uint64_t begin, uint64_t end, uint32_t) {
    for (uint64_t c = begin; c < end; ++c) {
      uint32_t* counts = b.counts.data() + c * tiles;
      const size_t last = std::min(lines.size(), (c + 1) * chunkLines);
      for (size_t i = c * chunkLines; i < last; ++i) {
        const Primitive& p = lines[i];
        uint16_t* met = &b.met[4 * i];
        int fx, lx, fy, ly;
        if (!tilesMet(p.minX, p.maxX, x0, tileW, perW, x1, b.tilesX, fx, lx) ||
            !tilesMet(p.minY, p.maxY, y0, tileH, perH, y1, b.tilesY, fy, ly)) {
          met[0] = 1, met[1] = 0, met[2] = 1, met[3] = 0;
          continue;
        }
        met[0] = uint16_t(fx), met[1] = uint16_t(lx), met[2] = uint16_t(fy), met[3] = uint16_t(ly);
        for (int ty = fy; ty <= ly; ++ty)
          for (int tx = fx; tx <= lx; ++tx) ++counts[size_t(ty) * size_t(b.tilesX) + size_t(tx)];
      }
    }
  });
  uint64_t entries = 0;
  for (const uint32_t n : b.counts) entries += n;
  if (entries > kEntriesPerLine * lines.size() + kEntriesBeyond) return;
  // Each tile's lines together, chunk after chunk: the counts become where each chunk's
  // lines of the tile go.
  b.start.resize(tiles + 1);
  uint32_t at = 0;
  for (size_t t = 0; t < tiles; ++t) {
    b.start[t] = at;
    for (size_t c = 0; c < chunks; ++c) {
      const uint32_t n = b.counts[c * tiles + t];
      b.counts[c * tiles + t] = at;
      at += n;
    }
  }
  b.start[tiles] = at;
  if (b.lines.size() < at) b.lines.resize(at);
  const bool listRuns = b.runs.size() == lines.size();
  pool.run(chunks, 1, [&](uint64_t begin, uint64_t end, uint32_t) {
    for (uint64_t c = begin; c < end; ++c) {
      uint32_t* next = b.counts.data() + c * tiles;
      const size_t last = std::min(lines.size(), (c + 1) * chunkLines);
      // Runs of lines whose varyings stay the same along them and from line to line (a wire
      // shape's edges), begun again in each chunk; a line list's come with it.
      const float4* runVaryings = nullptr;
      uint32_t run = LineEnds::kVarying;
      for (size_t i = c * chunkLines; i < last; ++i) {
        const Primitive& p = lines[i];
        if (listRuns) {
          run = b.runs[i];
        } else {
          const float4* v0 = r.postVaryings.data() + size_t(p.first) * stride;
          if (!sameBits(v0, v0 + stride, varyings)) {
            run = LineEnds::kVarying;
          } else if (run == LineEnds::kVarying || !sameBits(runVaryings, v0, varyings)) {
            run = uint32_t(i);
            runVaryings = v0;
          }
        }
        const uint16_t* met = &b.met[4 * i];
        if (met[0] > met[1]) continue;
        const LineEnds e{r.post[p.first], r.post[p.first + 1], p.first, uint32_t(i), run};
        for (int ty = met[2]; ty <= met[3]; ++ty)
          for (int tx = met[0]; tx <= met[1]; ++tx)
            b.lines[next[size_t(ty) * size_t(b.tilesX) + size_t(tx)]++] = e;
      }
    }
  });
  b.serial = serial;
}

}  // namespace swd
