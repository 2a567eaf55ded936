/*
 * Lists the test meshes by name, each with one function that fills plain mesh data and one that
 * builds the mesh in a wrapper.
 */
#include "renderer/scene/testing/tool_meshes.h"

namespace zedx::testing {

// Both functions of an entry pass the same arguments, so their results describe the same shape;
// change them together. Too many entries for the count fail to compile, while too few leave null
// names and function pointers at the end.
const ToolMesh kToolMeshes[kToolMeshCount] = {
    {"torus", [](PrimitiveMeshData& d) { makeTorusMesh(d, 64, 1.0f, 0.25f); },
     [](BLASWrapper& m) { createTorusMesh(m, 64, 1.0f, 0.25f); }},
    {"cylinder", [](PrimitiveMeshData& d) { makeCylinderMesh(d, 0.5f, 2.0f, true, true); },
     [](BLASWrapper& m) { createCylinderMesh(m, 0.5f, 2.0f, true, true); }},
    {"cone", [](PrimitiveMeshData& d) { makeConeMesh(d, 0.5f, 1.0f); },
     [](BLASWrapper& m) { createConeMesh(m, 0.5f, 1.0f); }},
    {"circle", [](PrimitiveMeshData& d) { makeCircleMesh(d, 1.0f); },
     [](BLASWrapper& m) { createCircleMesh(m, 1.0f); }},
    {"cube", [](PrimitiveMeshData& d) { makeCubeMesh(d, 1.0f); },
     [](BLASWrapper& m) { createCubeMesh(m, 1.0f); }},
    {"rectangle", [](PrimitiveMeshData& d) { makeRectangleMesh(d, 2.0f, 1.0f, 1, 0); },
     [](BLASWrapper& m) { createRectangleMesh(m, 2.0f, 1.0f, 1, 0); }},
    {"sphere", [](PrimitiveMeshData& d) { makeSphereMesh(d, 1.0f, 16); },
     [](BLASWrapper& m) { createSphereMesh(m, 1.0f, 16); }},
};

}  // namespace zedx::testing
