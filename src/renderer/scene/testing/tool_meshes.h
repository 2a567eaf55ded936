#pragma once
// The seven one-geometry meshes that coretool, the tests and the benchmark build: each
// made by its builder into a mesh, or as mesh data for a reference.

#include "renderer/scene/blas_wrapper.h"
#include "renderer/scene/primitive_meshes.h"

namespace zedx::testing {

struct ToolMesh {
  const char* name;
  void (*make)(PrimitiveMeshData& out);
  void (*create)(BLASWrapper& target);
};

inline constexpr int kToolMeshCount = 7;
extern const ToolMesh kToolMeshes[kToolMeshCount];

}  // namespace zedx::testing
