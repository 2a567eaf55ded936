/*
 * Builds seven simple shapes as triangle meshes whose positions, normals and texture coordinates
 * are indexed separately, so corners can share a position while their normals differ. A make
 * function appends elements and faces to the arrays of a fresh PrimitiveMeshData, adding the faces
 * of every channel in the same order, and ends with publish, which stores pointers into those
 * arrays; nothing may be appended after it. The create functions go through handOver, which runs
 * the matching make function on a temporary and gives the result to the target.
 */
#include "renderer/scene/primitive_meshes.h"

#include <cmath>

#include "foundation/log.h"

namespace zedx {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = kTwoPi / 2.0f;

enum Slot : int { kPositions = 0, kNormals = 1, kUVs = 2 };

// Appends to the three-float and index arrays, growing them by the table rule.
void push3(ZE::Table<float, 0>& array, float x, float y, float z) {
  const int n = array.count();
  array.setCount(n + 3);
  array[n] = x;
  array[n + 1] = y;
  array[n + 2] = z;
}

void pushFace(ZE::Table<int32_t, 0>& array, int32_t a, int32_t b, int32_t c) {
  const int n = array.count();
  array.setCount(n + 3);
  array[n] = a;
  array[n + 1] = b;
  array[n + 2] = c;
}

// A zero vector stays zero instead of being divided by its length; (3, 0, 4) becomes (0.6, 0,
// 0.8).
void pushNormalised(ZE::Table<float, 0>& array, float x, float y, float z) {
  const float length = std::sqrt(x * x + y * y + z * z);
  const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
  push3(array, x * inverse, y * inverse, z * inverse);
}

// Every corner of every face uses normal `index`.
void sameNormalEverywhere(PrimitiveMeshData& out, int32_t faceCount, int32_t index) {
  for (int32_t f = 0; f < faceCount; ++f) pushFace(out.faceIndices[kNormals], index, index, index);
}

}  // namespace

void PrimitiveMeshData::publish(const char* name, int32_t faceCount) {
  mesh.clear();
  mesh.name = ZUtils::RefString(name);
  mesh.faceCount = faceCount;
  const int32_t kinds[3] = {kChannelPositions, kChannelNormals, kChannelUVs};
  for (int s = 0; s < 3; ++s) {
    if (elements[s].count() == 0) continue;
    mesh.vertexChannels.append(
        {kinds[s], elements[s].count() / 3, elements[s].items(), faceIndices[s].items()});
  }
}

// The ring lies in the XY plane, ringRadius reaching to the centre of the tube and thickness being
// the tube's diameter. Vertex k of ring l has index 8l + k; with a radius of 1 and a thickness of
// 0.5 the first lies at x = 1.25.
void makeTorusMesh(PrimitiveMeshData& out, int32_t a, float ringRadius, float thickness) {
  const float r = thickness / 2.0f;
  for (int32_t l = 0; l < a; ++l) {
    const float theta = float(l) / float(a) * kTwoPi;
    for (int32_t k = 0; k < 8; ++k) {
      const float phi = float(k) * 0.125f * kTwoPi;
      const float cp = std::cos(phi), sp = std::sin(phi), ct = std::cos(theta), st = std::sin(theta);
      push3(out.elements[kPositions], ringRadius * ct + r * cp * ct, ringRadius * st + r * cp * st, r * sp);
      pushNormalised(out.elements[kNormals], cp * ct, cp * st, sp);
    }
    push3(out.elements[kUVs], theta, 0.0f, 0.0f);
  }
  // Entry a closes the ring: the last step runs from the last angle to a full turn, where wrapping
  // to entry 0 would run the coordinate back to zero.
  push3(out.elements[kUVs], kTwoPi, kTwoPi, kTwoPi);
  for (int32_t l = 0; l < a; ++l) {
    // Positions wrap to ring 0 here, but the texture indices below use l + 1 unwrapped. With a = 4
    // and l = 3 the faces join ring 3 to ring 0 and entry 3 to entry 4.
    const int32_t u = (l + 1) % a;
    for (int32_t k = 0; k < 8; ++k) {
      const int32_t next = (k + 1) % 8;
      const int32_t A = 8 * l + k, B = 8 * u + k, C = 8 * l + next, D = 8 * u + next;
      for (int s : {kPositions, kNormals}) {
        pushFace(out.faceIndices[s], A, B, C);
        pushFace(out.faceIndices[s], C, B, D);
      }
      pushFace(out.faceIndices[kUVs], l, l + 1, l);
      pushFace(out.faceIndices[kUVs], l, l + 1, l + 1);
    }
  }
  out.publish("torus", 16 * a);
}

// Positions 0..31 are the bottom ring at z = 0 and 32..63 the top ring at z = height, so the shape
// stands on the origin rather than being centred on it.
void makeCylinderMesh(PrimitiveMeshData& out, float radius, float height, bool topCap, bool bottomCap) {
  for (float z : {0.0f, height})
    for (int i = 0; i < 32; ++i) {
      const float phi = float(i) * (1.0f / 32.0f) * kTwoPi;
      push3(out.elements[kPositions], radius * std::cos(phi), radius * std::sin(phi), z);
    }
  for (int i = 0; i < 32; ++i) {
    const float phi = float(i) * (1.0f / 32.0f) * kTwoPi;
    push3(out.elements[kNormals], std::cos(phi), std::sin(phi), 0.0f);
  }
  // The centres follow the rings in push order, bottom first, so the top centre is 65 with both
  // caps and 64 alone; the cap normals follow the 32 side normals in the same way. The pushes
  // below must keep this order.
  const int32_t bottomCentre = 64, topCentre = bottomCap ? 65 : 64;
  const int32_t bottomNormal = 32, topNormal = bottomCap ? 33 : 32;
  if (bottomCap) {
    push3(out.elements[kPositions], 0.0f, 0.0f, 0.0f);
    push3(out.elements[kNormals], 0.0f, 0.0f, -1.0f);
  }
  if (topCap) {
    push3(out.elements[kPositions], 0.0f, 0.0f, height);
    push3(out.elements[kNormals], 0.0f, 0.0f, 1.0f);
  }
  ZE::Table<int32_t, 0>& p = out.faceIndices[kPositions];
  ZE::Table<int32_t, 0>& n = out.faceIndices[kNormals];
  for (int32_t i = 0; i < 32; ++i) {
    const int32_t j = (i + 1) % 32;
    pushFace(p, i, 32 + i, j);
    // Both rings share one normal per column: corner 32 + i takes normal i, just as corner i does.
    pushFace(n, i, i, j);
    pushFace(p, j, 32 + i, j + 32);
    pushFace(n, j, i, j);
  }
  if (bottomCap)
    for (int32_t i = 0; i < 32; ++i) {
      pushFace(p, i, (i + 1) % 32, bottomCentre);
      pushFace(n, bottomNormal, bottomNormal, bottomNormal);
    }
  if (topCap)
    for (int32_t i = 0; i < 32; ++i) {
      pushFace(p, 32 + (i + 1) % 32, 32 + i, topCentre);
      pushFace(n, topNormal, topNormal, topNormal);
    }
  out.publish("cylinder", 32 * (2 + int32_t(topCap) + int32_t(bottomCap)));
}

// Positions 0..31 are the base ring, 32 the base centre and 33 the apex; normal 32 serves the
// whole base.
void makeConeMesh(PrimitiveMeshData& out, float radius, float height) {
  const float alpha = std::atan2(height, radius);
  for (int i = 0; i < 32; ++i) {
    const float phi = float(i) * (1.0f / 32.0f) * kTwoPi;
    push3(out.elements[kPositions], radius * std::cos(phi), radius * std::sin(phi), 0.0f);
    push3(out.elements[kNormals], std::cos(phi), std::sin(phi), alpha);  // left unnormalised
  }
  push3(out.elements[kPositions], 0.0f, 0.0f, 0.0f);
  push3(out.elements[kPositions], 0.0f, 0.0f, height);
  push3(out.elements[kNormals], 0.0f, 0.0f, -1.0f);
  for (int32_t i = 0; i < 32; ++i) {
    const int32_t j = (i + 1) % 32;
    pushFace(out.faceIndices[kPositions], i, 33, j);
    pushFace(out.faceIndices[kNormals], i, i, j);
  }
  for (int32_t i = 0; i < 32; ++i) {
    pushFace(out.faceIndices[kPositions], i, (i + 1) % 32, 32);
    pushFace(out.faceIndices[kNormals], 32, 32, 32);
  }
  out.publish("cone", 64);
}

void makeCircleMesh(PrimitiveMeshData& out, float radius) {
  for (int i = 0; i < 64; ++i) {
    const float psi = float(i) * (1.0f / 64.0f) * kTwoPi;
    push3(out.elements[kPositions], radius * std::cos(psi), radius * std::sin(psi), 0.0f);
  }
  push3(out.elements[kPositions], 0.0f, 0.0f, 0.0f);
  push3(out.elements[kNormals], 0.0f, 0.0f, 1.0f);
  for (int32_t i = 0; i < 64; ++i) pushFace(out.faceIndices[kPositions], i, 64, (i + 1) % 64);
  sameNormalEverywhere(out, 64, 0);
  out.publish("circle", 64);
}

void makeCubeMesh(PrimitiveMeshData& out, float edge) {
  const float e = edge / 2.0f;
  const float corners[8][3] = {{-e, -e, -e}, {e, -e, -e}, {e, e, -e}, {-e, e, -e},
                               {-e, -e, e},  {e, -e, e},  {e, e, e},  {-e, e, e}};
  for (const auto& c : corners) push3(out.elements[kPositions], c[0], c[1], c[2]);
  const float normals[6][3] = {{0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  for (const auto& n : normals) push3(out.elements[kNormals], n[0], n[1], n[2]);
  // Each pair of faces forms one side, in the order of the normals, which is why f / 2 picks the
  // normal: faces 4 and 5 use corners 1, 2, 5 and 6, all at x = e, and normal 2, which is +X.
  const int32_t faces[12][3] = {{0, 1, 2}, {0, 2, 3}, {0, 5, 1}, {0, 4, 5}, {1, 6, 2}, {1, 5, 6},
                                {2, 7, 3}, {2, 6, 7}, {3, 4, 0}, {3, 7, 4}, {4, 6, 5}, {4, 7, 6}};
  for (int32_t f = 0; f < 12; ++f) {
    pushFace(out.faceIndices[kPositions], faces[f][0], faces[f][1], faces[f][2]);
    pushFace(out.faceIndices[kNormals], f / 2, f / 2, f / 2);
  }
  out.publish("cube", 12);
}

// Only the value 1 turns on withUVs or reversed; any other number counts as off.
void makeRectangleMesh(PrimitiveMeshData& out, float width, float height, int32_t withUVs, int32_t reversed) {
  const float x = width / 2.0f, y = height / 2.0f;
  push3(out.elements[kPositions], -x, -y, 0.0f);
  push3(out.elements[kPositions], x, -y, 0.0f);
  push3(out.elements[kPositions], x, y, 0.0f);
  push3(out.elements[kPositions], -x, y, 0.0f);
  const bool reverse = reversed == 1;
  push3(out.elements[kNormals], 0.0f, 0.0f, reverse ? -1.0f : 1.0f);
  for (int s : {kPositions, kUVs}) {
    if (s == kUVs && withUVs != 1) continue;
    // Swapping the last two corners turns the winding to match the flipped normal. The texture
    // coordinates are listed in corner order, so they take the same indices.
    if (reverse) {
      pushFace(out.faceIndices[s], 0, 2, 1);
      pushFace(out.faceIndices[s], 0, 3, 2);
    } else {
      pushFace(out.faceIndices[s], 0, 1, 2);
      pushFace(out.faceIndices[s], 0, 2, 3);
    }
  }
  sameNormalEverywhere(out, 2, 0);
  if (withUVs == 1) {
    push3(out.elements[kUVs], 0.0f, 0.0f, 0.0f);
    push3(out.elements[kUVs], 1.0f, 0.0f, 0.0f);
    push3(out.elements[kUVs], 1.0f, 1.0f, 0.0f);
    push3(out.elements[kUVs], 0.0f, 1.0f, 0.0f);
  }
  out.publish("rectangle", 2);
}

int32_t clampSphereSegments(int32_t n) {
  if (n > kMaxSphereSegments) {
    logMessage("Warning: sphere segment count %d is above %d; using %d", n, kMaxSphereSegments,
               kMaxSphereSegments);
    return kMaxSphereSegments;
  }
  return n < kMinSphereSegments ? kMinSphereSegments : n;
}

// Vertex 0 is the south pole, then come n - 1 rings of n vertices, then the north pole: 14
// vertices for n = 4. The poles are single vertices, so the ring loop leaves out i = 0 and i = n.
void makeSphereMesh(PrimitiveMeshData& out, float radius, int32_t segments) {
  const int32_t n = clampSphereSegments(segments);
  ZE::Table<float, 0>& positions = out.elements[kPositions];
  ZE::Table<float, 0>& normals = out.elements[kNormals];
  const int32_t vertexCount = n * (n - 1) + 2;
  positions.reserve(3 * vertexCount, true);
  normals.reserve(3 * vertexCount, true);
  // Normal and position are pushed together, so one index fits both; the face array shared at the
  // end relies on it.
  auto vertex = [&](float latitude, float longitude) {
    const float x = std::cos(longitude) * std::cos(latitude), y = std::sin(longitude) * std::cos(latitude),
                z = std::sin(latitude);
    push3(normals, x, y, z);
    push3(positions, x * radius, y * radius, z * radius);
  };
  vertex(-kPi / 2.0f, 0.0f);
  for (int32_t i = 1; i <= n - 1; ++i) {
    const float latitude = float(i) / float(n) * kPi - kPi / 2.0f;
    for (int32_t j = 0; j < n; ++j) vertex(latitude, float(j) / float(n) * kTwoPi);
  }
  vertex(kPi / 2.0f, 0.0f);

  const int32_t faceCount = int32_t(sphereFaceCount(n));
  ZE::Table<int32_t, 0>& faces = out.faceIndices[kPositions];
  faces.reserve(3 * faceCount, true);
  for (int32_t j = 0; j < n; ++j) pushFace(faces, 0, (j + 1) % n + 1, j + 1);
  // There are n - 2 bands between neighbouring rings, and s is the first vertex of the lower ring.
  // Their 2n(n - 2) faces and the n at each pole make 2n(n - 1), or 24 for n = 4.
  for (int32_t b = 0; b <= n - 3; ++b) {
    const int32_t s = b * n + 1;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t next = (k + 1) % n;
      pushFace(faces, s + k, s + next, s + n + next);
      pushFace(faces, s + k, s + n + next, s + n + k);
    }
  }
  // For n = 4 the last ring starts at 9 and the pole is 13, so the last face is 12, 9, 13.
  const int32_t m = n * (n - 2) + 1, north = n * (n - 1) + 1;
  for (int32_t k = 0; k < n; ++k) pushFace(faces, m + k, m + (k + 1) % n, north);
  out.faceIndices[kNormals] = faces;  // normals share the positions' indices
  out.publish("sphere", faceCount);
}

namespace {

template <class Make, class... Args>
void handOver(BLASWrapper& target, const ZUtils::Transform* transform, Make make, Args... args) {
  // The mesh points into data, which is destroyed on return, so setData must take what it needs
  // before it returns.
  PrimitiveMeshData data;
  make(data, args...);
  target.setData(data.mesh, transform, false);
}

}  // namespace

void createTorusMesh(BLASWrapper& target, int32_t segments, float ringRadius, float thickness) {
  handOver(target, nullptr, makeTorusMesh, segments, ringRadius, thickness);
}
void createCylinderMesh(BLASWrapper& target, float radius, float height, bool topCap, bool bottomCap,
                        const ZUtils::Transform* transform) {
  handOver(target, transform, makeCylinderMesh, radius, height, topCap, bottomCap);
}
void createConeMesh(BLASWrapper& target, float radius, float height, const ZUtils::Transform* transform) {
  handOver(target, transform, makeConeMesh, radius, height);
}
void createCircleMesh(BLASWrapper& target, float radius) {
  handOver(target, nullptr, makeCircleMesh, radius);
}
void createCubeMesh(BLASWrapper& target, float edge, const ZUtils::Transform* transform) {
  handOver(target, transform, makeCubeMesh, edge);
}
void createRectangleMesh(BLASWrapper& target, float width, float height, int32_t withUVs, int32_t reversed,
                         const ZUtils::Transform* transform) {
  handOver(target, transform, makeRectangleMesh, width, height, withUVs, reversed);
}
// The count goes through as given, since makeSphereMesh clamps it itself.
void createSphereMesh(BLASWrapper& target, float radius, int32_t segments) {
  handOver(target, nullptr, makeSphereMesh, radius, segments);
}

}  // namespace zedx
