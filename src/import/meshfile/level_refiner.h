#pragma once
// View-dependent refinement of a mesh stored at several subdivision levels: every
// level-0 corner gets a level from its projected size, triangles are split down the
// stored levels while a corner asks for more, and each emitted vertex is blended
// between the two stored levels around its own level.
//
// Level k + 1 keeps the vertices of level k at their indices and stores the four
// children of triangle f of level k as its triangles 4f to 4f + 3, one of them (the
// centre child) holding none of the parent's vertices.
#include <cstdint>

#include "foundation/checked_allocator.h"
#include "foundation/sequence.h"

namespace ZUtils {

// A file stores at most this many levels (six bits of channel 0's flags).
constexpr int kMaxStoredLevels = 63;

// One stored level as the refinement reads it; arrays of three values per element.
struct StoredLevel {
  const float* positions = nullptr;
  uint32_t positionCount = 0;
  const uint32_t* triangles = nullptr;
  uint32_t triangleCount = 0;
  const float* normals = nullptr;
  uint32_t normalCount = 0;
  const uint32_t* normalTriangles = nullptr;
  uint32_t normalTriangleCount = 0;
  const uint32_t* faceInfo = nullptr;
  uint32_t faceInfoCount = 0;
  const uint32_t* mapTriangles = nullptr;
  uint32_t mapTriangleCount = 0;
};

// The coordinates of one map channel, shared by every level.
struct StoredMapChannel {
  const uint8_t* values = nullptr;
  uint32_t count = 0;
  uint32_t elementSize = 12;
};

// Which parts of the levels take part, beside positions and triangles.
struct RefinementParts {
  bool normals = false;
  bool faceInfo = false;
  const StoredMapChannel* maps = nullptr;  // null or mapCount channels
  int mapCount = 0;
};

// Where the refinement writes, each array sized for the bounds the refiner gives (the
// normal triangles, face records and map triangles have one entry per triangle).
struct RefinedArrays {
  float* positions = nullptr;  // three per vertex
  uint32_t* triangles = nullptr;
  float* normals = nullptr;
  uint32_t* normalTriangles = nullptr;
  uint32_t* faceInfo = nullptr;
  uint32_t* mapTriangles = nullptr;
  uint8_t* const* mapValues = nullptr;  // one per map channel, in their order
};

// Element counts of a refined mesh, or their bounds.
struct RefinedCounts {
  uint32_t vertices = 0;
  uint32_t triangles = 0;
  uint32_t normals = 0;
  uint32_t mapValues = 0;  // per map channel
};

// Filled when tracing: per output vertex its index in the levels and its level.
struct RefinementTrace {
  CheckedVector<uint32_t> sourceVertex;
  CheckedVector<float> vertexLevel;
};

// A refined mesh in arrays of its own.
struct RefinedMesh : RefinementTrace {
  CheckedVector<float> positions;  // three per vertex
  CheckedVector<uint32_t> triangles;
  CheckedVector<float> normals;
  CheckedVector<uint32_t> normalTriangles;
  CheckedVector<uint32_t> faceInfo;
  CheckedVector<uint32_t> mapTriangles;
  CheckedVector<CheckedVector<uint8_t>> mapValues;  // one per map channel, in their order

  uint32_t vertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
  uint32_t triangleCount() const { return static_cast<uint32_t>(triangles.size() / 3); }
};

// The first fault of stored levels that would make the refinement read outside them.
struct LevelFault {
  int level = -1;  // -1: none
  const char* what = "";
  explicit operator bool() const { return level >= 0; }
};

// Checks levels 0 to k: indices inside their level, each level holding at least four
// times its parent's triangles, records for every triangle, one metric value per
// level-0 vertex and map triangles inside the coordinates (mapBound of them).
LevelFault checkStoredLevels(const StoredLevel* levels, int k, const RefinementParts& parts,
                             uint32_t metricCount, uint32_t mapBound);
// True when every one of count index triples is below bound.
bool indicesBelow(const uint32_t* triples, uint32_t count, uint32_t bound);

// CodeBits is the width of one corner's level code (the level times 100, kept modulo
// 2^CodeBits); three codes pack into one 64-bit word.
template <int CodeBits>
class BasicLevelRefiner {
 public:
  static_assert(CodeBits > 0 && CodeBits <= 21, "three codes must fit in 64 bits");
  static constexpr uint32_t kCodeMask = (1u << CodeBits) - 1;

  static uint32_t encodeLevel(float level) { return static_cast<uint32_t>(level * 100.0f) & kCodeMask; }
  static float decodeLevel(uint32_t code) { return static_cast<float>(code) / 100.0f; }
  static uint64_t pack(uint32_t c0, uint32_t c1, uint32_t c2) {
    return uint64_t{c0} << (2 * CodeBits) | uint64_t{c1} << CodeBits | c2;
  }
  static uint32_t cornerCode(uint64_t packed, int corner) {
    return static_cast<uint32_t>(packed >> (CodeBits * (2 - corner))) & kCodeMask;
  }
  // Below 0.5 a corner stays at level 0; from 0.5 to 1 it reaches level 1 twice as fast.
  static float remapLevel(float level) {
    if (level < 0.5f) return 0.0f;
    if (level < 1.0f) return 2.0f * level - 1.0f;
    return level;
  }

  // levelCount is L, the number of stored levels (2 to 63).
  explicit BasicLevelRefiner(int levelCount);
  BasicLevelRefiner(const BasicLevelRefiner&) = delete;
  BasicLevelRefiner& operator=(const BasicLevelRefiner&) = delete;

  // The level of every level-0 corner for a viewer, with q the angle of a pixel:
  // min(L, metric / (q * distance)). Queues every level-0 triangle and answers K, the
  // deepest stored level the mesh needs. Level 0 must have passed checkStoredLevels.
  int queueLevelZero(const StoredLevel& level0, const float* metric, float q, const float viewer[3]);
  // The most elements the refinement over levels 0 to K can write.
  RefinedCounts bounds(const StoredLevel* levels, const RefinementParts& parts) const;
  // Refines over levels 0 to K (as queueLevelZero answered) into arrays sized for the
  // bounds, and answers what it wrote.
  RefinedCounts refine(const StoredLevel* levels, const RefinementParts& parts, const RefinedArrays& out,
                       RefinementTrace* trace = nullptr);
  // The same into arrays of out's own.
  void refine(const StoredLevel* levels, const RefinementParts& parts, RefinedMesh& out, bool trace = false);

  int deepestLevel() const { return deepest_; }
  // No vertex takes its position or normal from a level between 0 and this one (both
  // excluded): those levels' positions and normals need not be read.
  int lowestBlendedLevel() const { return lowestBlended_; }

 private:
  // A triangle with its corner codes, or (children set) the four children of a split
  // triangle of the level above with that triangle's codes: the children are queued
  // together, so one entry stands for them and their codes are derived when it is taken.
  struct Entry {
    uint32_t triangle;
    uint32_t children;
    uint64_t codes;
    Entry* next;
  };
  static constexpr uint32_t kSeparator = 0xffffffffu;
  static constexpr uint32_t kUnmapped = 0xffffffffu;

  // One attribute blended between levels (positions or normals): where its stored
  // vertices went, and the vertices that the level they need does not hold yet, placed
  // on the edge they halve once all others are.
  struct Attribute {
    CheckedVector<uint32_t> map;
    struct Derived {
      uint32_t output, vertex;
      int lo;
      float w;
      int level;  // the triangle that emitted it: its level and index
      uint32_t triangle;
    };
    CheckedVector<Derived> derived;
    float* out = nullptr;
    uint32_t emitted = 0;  // output values so far
    bool normals = false;
  };

  void push(uint32_t triangle, uint64_t codes, uint32_t children = 0);
  Entry* pop();
  void take(const StoredLevel* levels, const RefinementParts& parts, int c, uint32_t f, uint64_t codes);
  void takeChildren(const StoredLevel* levels, const RefinementParts& parts, int c, uint32_t parent,
                    uint64_t codes);
  uint32_t emitVertex(Attribute& attribute, const StoredLevel* levels, int c, uint32_t f, uint32_t v,
                      uint32_t code);
  bool halvedEdge(const Attribute& attribute, const StoredLevel* levels, const typename Attribute::Derived& d,
                  uint32_t edge[2]) const;
  void placeDerived(Attribute& attribute, const StoredLevel* levels);
  void emit(const StoredLevel* levels, const RefinementParts& parts, int c, uint32_t f, uint64_t codes);

  int levelCount_;
  int deepest_ = 0;
  int lastSplitLevel_ = 0;  // triangles of this level and deeper are emitted
  int lowestBlended_ = 0;
  SequenceST<Entry, 1000> entries_;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  Entry* free_ = nullptr;
  Attribute positions_, normals_;
  CheckedVector<uint32_t> mapIndex_;
  uint32_t mapOutput_ = 0;
  RefinedArrays out_;
  RefinementTrace* trace_ = nullptr;
  uint32_t triangleOut_ = 0;
};

// The refiner of the voxel load: 16-bit codes reach past level 10.23, which the old
// 10-bit codes wrapped at.
using LevelRefiner = BasicLevelRefiner<16>;

}  // namespace ZUtils
