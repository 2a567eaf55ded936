// Line primitives: a walk along each line's major axis in fixed point, one pixel per
// column (or row) whose centre lies in [start, end) of that axis, with depth, 1/w and
// the perspective weight stepped from pixel to pixel. Varyings equal at both ends are
// passed through as they are; the encoded bytes of a target repeat while the shader's
// output does (a wire marker writes one colour along all its edges).
#pragma once

#include <swd/shader.h>

#include <cstdint>

#include "raster.h"

namespace swd {

class WorkerPool;

struct LineTarget {
  uint8_t* base = nullptr;
  uint32_t rowPitch = 0, bpp = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  bool plain = false;  // written as the shader gives it: no blending, every channel
};

// What one draw's lines are shaded with, made once per draw and tile.
struct LineShading {
  PixelFunction ps = nullptr;
  // The pixel shader's entry (its kPixelOfVaryingsOnly bit) and the draw's serial number,
  // unique to the draw: what the scratch's sorted lines belong to.
  const ShaderEntry* pixelEntry = nullptr;
  uint64_t serial = 0;
  const Bindings* bindings = nullptr;
  uint32_t varyings = 0;  // read by the pixel shader
  uint32_t stride = 0;    // varyings kept per post vertex
  const RasterScratch* scratch = nullptr;
  LineTarget targets[kMaxRenderTargets];
  uint32_t targetCount = 0;
  // Set when depth is tested or written: each covered pixel then goes through shadePixel.
  bool perPixel = false;
  // The rasteriser's own steps for what the walk does not do itself; `draw` is theirs.
  const void* draw = nullptr;
  void (*shadePixel)(const void* draw, const Primitive& p, const float* weights, float z, float invW, int x, int y,
                     uint32_t worker) = nullptr;
  void (*writeTarget)(const void* draw, uint32_t target, const PixelTarget& written, int x, int y) = nullptr;
};

// Draws every line of the scratch that meets [tx0, tx1) x [ty0, ty1), as if in order:
// with a shader of its varyings alone and every target plain, last to first, each pixel
// once. A tile of the draw's sorted lines (sortLinesIntoTiles) walks only its own.
void rasterLines(const LineShading& l, int tx0, int ty0, int tx1, int ty1, uint32_t worker);

// A line list's shaded vertices: per vertex its clip-space position, then `io` varyings.
struct LineList {
  const float4* vertexOut = nullptr;
  uint32_t io = 0;
  uint32_t compared = 0;              // the first varyings, those the pixel shader reads
  uint32_t count = 0, instances = 0;  // vertices per instance, instances
  D3D12_VIEWPORT viewport{};
  bool depthClip = true;
};

// The lines of a line list, clipped and on the viewport, into the scratch as the serial
// assembly makes them, in parallel: line k (of all instances) has post vertices 2k and
// 2k + 1 and primitive id k; those left after clipping are the primitives, in order, with
// their runs of equal compared varyings (LineEnds::run) beside them in the bins.
void assembleLineList(WorkerPool& pool, const LineList& list, RasterScratch& r);

// Sorts many lines into the tiles of [x0, x1) x [y0, y1) of tileW x tileH from its
// origin, for the draw of `serial`: each tile's list holds, in order, the lines whose
// boxes the walk would test as meeting it, with their runs of equal varyings (the first
// `varyings` of `stride` kept per post vertex). Few lines are left unsorted.
void sortLinesIntoTiles(WorkerPool& pool, RasterScratch& r, uint64_t serial, uint32_t varyings, uint32_t stride,
                        int x0, int y0, int x1, int y1, int tileW, int tileH);

}  // namespace swd
