// The rasteriser's working memory, kept by each executor across draws.
#pragma once

#include <memory>
#include <vector>

#include <swd/d3d12.h>
#include <swd/hlsl.h>

namespace swd {

struct PostVertex {
  float x, y, z, invW;
};

struct Primitive {
  uint32_t first;  // index of its first post vertex; 3 for triangles, 2 for lines
  uint32_t id;     // SV_PrimitiveID
  bool frontFace;
  float minX, minY, maxX, maxY;
};

// What the line walk reads of a line first: its ends, its first post vertex (where its
// varyings are), its primitive's index, and what the sort found of its varyings: kept
// unchanged along the line and the same as those of every line of its run (numbered by
// its first line), or varying, or not looked at.
struct LineEnds {
  static constexpr uint32_t kVarying = ~0u - 1, kUnknown = ~0u;
  PostVertex a, b;
  uint32_t first, primitive;
  uint32_t run = kUnknown;
};

// A line draw's lines sorted into the tiles it is shaded in (raster_lines.cpp): for each
// tile, in order, the lines whose boxes meet it, their ends copied so that a tile reads
// its own in a row.
struct LineBins {
  uint64_t serial = 0;  // the draw's; 0 when none are sorted
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, tileW = 0, tileH = 0, tilesX = 0, tilesY = 0;
  std::vector<uint32_t> start;  // per tile its first entry of `lines`; one more, the end
  std::vector<LineEnds> lines;
  std::vector<uint32_t> counts;  // per chunk of lines and tile, while sorting
  std::vector<uint16_t> met;     // per line the tiles it meets (first and last column and row)
  std::vector<uint32_t> runs;    // per line its run, when its line list's assembly found them
  float4 box;                    // the bounds of a line list's lines' boxes (min x, y, max x, y)
};

struct RasterScratch {
  std::vector<float4> vertexOut;  // per shaded vertex: position then varyings
  std::vector<PostVertex> post;
  std::vector<float4> postVaryings;
  std::vector<Primitive> primitives;
  std::vector<float4> clipIn, clipOut;
  LineBins bins;
};

// A clip-space position on the viewport.
inline PostVertex toViewport(const float4& p, const D3D12_VIEWPORT& vp) {
  const float invW = 1.0f / p.w;
  return {vp.TopLeftX + (p.x * invW + 1) * 0.5f * vp.Width, vp.TopLeftY + (1 - p.y * invW) * 0.5f * vp.Height,
          vp.MinDepth + p.z * invW * (vp.MaxDepth - vp.MinDepth), invW};
}

// Clips a polygon of clip-space vertices (position + varyings) against w > eps,
// z >= 0 and, with depth clip, z <= w.
void clipPolygon(std::vector<float4>& in, std::vector<float4>& out, uint32_t stride, bool depthClip);

class Executor;
struct DrawCmd;
struct BatchedDraw;

// Consecutive draws between which only root arguments change, shaded together: their
// vertices and set-up as they come, their pixels in one parallel pass over the area they
// cover. Many small draws (light markers, gizmo handles) then cost one pass, not a wake-up
// of the workers each.
class DrawBatch {
 public:
  DrawBatch();
  ~DrawBatch();
  void add(Executor& executor, const DrawCmd& c);
  void shade(Executor& executor);

 private:
  std::vector<std::unique_ptr<BatchedDraw>> draws_;  // kept across batches
  size_t used_ = 0;
};

}  // namespace swd
