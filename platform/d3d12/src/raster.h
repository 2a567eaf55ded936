// The rasteriser's working memory, kept by each executor across draws.
#pragma once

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

}  // namespace swd
