// The rasteriser's working memory, kept by each executor across draws.
#pragma once

#include <memory>
#include <vector>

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

struct RasterScratch {
  std::vector<float4> vertexOut;  // per shaded vertex: position then varyings
  std::vector<PostVertex> post;
  std::vector<float4> postVaryings;
  std::vector<Primitive> primitives;
  std::vector<float4> clipIn, clipOut;
};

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
