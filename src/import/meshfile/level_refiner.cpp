/*
 * Builds one triangle list of mixed detail from a mesh stored at several subdivision levels.
 * Level-0 vertices get level codes from their metric and distance to the viewer; a first-in,
 * first-out queue then carries triangles down level by level until their corners ask for no more
 * and they are emitted with new vertex numbers. Vertices not stored at the level they need are
 * placed after the last triangle. checkStoredLevels tests the counts and indices that are later
 * used as array positions. queueLevelZero must run before each refine, which takes its output
 * bounds from the depth found there and empties the queue.
 */
#include "import/meshfile/level_refiner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ZUtils {

namespace {

bool holds(const uint32_t* triple, uint32_t v) {
  return triple[0] == v || triple[1] == v || triple[2] == v;
}

// The three corners in increasing order of their index.
void cornerOrder(const uint32_t* triple, int order[3]) {
  order[0] = 0, order[1] = 1, order[2] = 2;
  if (triple[order[1]] < triple[order[0]]) std::swap(order[0], order[1]);
  if (triple[order[2]] < triple[order[1]]) std::swap(order[1], order[2]);
  if (triple[order[1]] < triple[order[0]]) std::swap(order[0], order[1]);
}

// For each parent corner, the first child that holds its vertex (-1: none).
void cornerChildren(const uint32_t parent[3], const uint32_t* children, int cornerChild[3]) {
  for (int j = 0; j < 3; ++j) {
    cornerChild[j] = -1;
    for (int i = 0; i < 4; ++i) {
      if (holds(children + 3 * i, parent[j])) {
        cornerChild[j] = i;
        break;
      }
    }
  }
}

}  // namespace

// The count is widened before it is tripled, as three times a large 32-bit count would wrap. An
// empty list passes for any bound, even zero.
bool indicesBelow(const uint32_t* triples, uint32_t count, uint32_t bound) {
  uint64_t n = uint64_t{count} * 3;
  uint32_t largest = 0;
  for (uint64_t i = 0; i < n; ++i) largest = std::max(largest, triples[i]);
  return n == 0 || largest < bound;
}

// Goes from level 0 down, so a parent has passed its own checks before a child level is compared
// with it. The first fault found is returned with its level; an empty LevelFault means none was
// found.
LevelFault checkStoredLevels(const StoredLevel* levels, int k, const RefinementParts& parts,
                             uint32_t metricCount, uint32_t mapBound) {
  if (metricCount < levels[0].positionCount) return {0, "fewer metric values than vertices"};
  for (int c = 0; c <= k; ++c) {
    const StoredLevel& level = levels[c];
    if (!indicesBelow(level.triangles, level.triangleCount, level.positionCount))
      return {c, "a triangle indexes past the level's vertices"};
    if (c > 0) {
      const StoredLevel& parent = levels[c - 1];
      if (level.positionCount < parent.positionCount) return {c, "fewer vertices than the level above"};
      // The children of triangle f are found at 4 * f to 4 * f + 3 in the next level, so that
      // level must have at least four times as many triangles. The product is formed in 64 bits so
      // that it cannot wrap.
      if (uint64_t{level.triangleCount} < 4 * uint64_t{parent.triangleCount})
        return {c, "fewer than four triangles per triangle of the level above"};
      if (parts.normals && level.normalCount < parent.normalCount)
        return {c, "fewer normals than the level above"};
    }
    if (parts.normals) {
      if (level.normalTriangleCount < level.triangleCount)
        return {c, "fewer normal triangles than triangles"};
      // Only the first triangleCount normal triangles are tested, because normal triangles are
      // looked up by the number of a mesh triangle. Surplus ones are neither read nor a fault.
      if (!indicesBelow(level.normalTriangles, level.triangleCount, level.normalCount))
        return {c, "a normal triangle indexes past the level's normals"};
    }
    if (parts.faceInfo && level.faceInfoCount < level.triangleCount)
      return {c, "fewer face records than triangles"};
    if (parts.mapCount > 0) {
      if (level.mapTriangleCount < level.triangleCount) return {c, "fewer map triangles than triangles"};
      if (!indicesBelow(level.mapTriangles, level.triangleCount, mapBound))
        return {c, "a map triangle indexes past the map coordinates"};
    }
  }
  return {};
}

// The clamp keeps at least one level, so levelCount_ - 1 is never negative where it is used as a
// level number.
template <int CodeBits>
BasicLevelRefiner<CodeBits>::BasicLevelRefiner(int levelCount)
    : levelCount_(std::clamp(levelCount, 1, kMaxStoredLevels)) {
  // Positions and normals share emitVertex, halvedEdge and placeDerived; this flag tells them
  // which arrays of a level to read.
  normals_.normals = true;
}

// Appends to the queue, taking an entry from the free list before asking for new storage. With
// children set, the entry stands for the four children of the triangle one level down, not for the
// triangle itself.
template <int CodeBits>
void BasicLevelRefiner<CodeBits>::push(uint32_t triangle, uint64_t codes, uint32_t children) {
  Entry* entry = free_;
  if (entry)
    free_ = entry->next;
  else
    entry = entries_.newElement();
  entry->triangle = triangle;
  entry->children = children;
  entry->codes = codes;
  entry->next = nullptr;
  if (tail_)
    tail_->next = entry;
  else
    head_ = entry;
  tail_ = entry;
}

// The entry still belongs to the refiner: the caller either queues it again or puts it on the free
// list.
template <int CodeBits>
typename BasicLevelRefiner<CodeBits>::Entry* BasicLevelRefiner<CodeBits>::pop() {
  Entry* entry = head_;
  if (!entry) return nullptr;
  head_ = entry->next;
  if (!head_) tail_ = nullptr;
  return entry;
}

// Gives each level-0 vertex a code, queues each level-0 triangle with the codes of its corners,
// and returns the deepest level that refine may read.
template <int CodeBits>
int BasicLevelRefiner<CodeBits>::queueLevelZero(const StoredLevel& level0, const float* metric, float q,
                                                const float viewer[3]) {
  const float top = static_cast<float>(levelCount_);
  CheckedVector<uint32_t> codes(level0.positionCount);
  for (uint32_t v = 0; v < level0.positionCount; ++v) {
    const float* p = level0.positions + 3 * uint64_t{v};
    float dx = p[0] - viewer[0], dy = p[1] - viewer[1], dz = p[2] - viewer[2];
    // A metric of 3, q of 0.5 and distance of 4 give 3 / 2 = level 1.5. Doubling the distance
    // halves the level.
    float level = metric[v] / (q * std::sqrt(dx * dx + dy * dy + dz * dz));
    // A corner at the viewer, or a zero angle, asks for every level; nonsense asks for none.
    if (!(level > 0.0f)) level = 0.0f;
    if (level > top) level = top;
    codes[v] = encodeLevel(level);
  }
  uint32_t deepest = 0, lowest = kCodeMask;
  for (uint32_t f = 0; f < level0.triangleCount; ++f) {
    const uint32_t* t = level0.triangles + 3 * uint64_t{f};
    uint32_t c0 = codes[t[0]], c1 = codes[t[1]], c2 = codes[t[2]];
    push(f, pack(c0, c1, c2));
    // A fraction of at least 0.01 needs the next level up.
    for (uint32_t code : {c0, c1, c2}) {
      // Codes count hundredths of a level, rounded up here: 200 gives 2, while 201 gives (201 +
      // 99) / 100 = 3.
      deepest = std::max(deepest, (code + 99) / 100);
      lowest = std::min(lowest, code);
    }
  }
  // The separator closes level 0. What refine pushes while working through these triangles lands
  // behind it and so belongs to the next level.
  push(kSeparator, 0);
  deepest_ = static_cast<int>(std::min<uint32_t>(deepest, static_cast<uint32_t>(levelCount_ - 1)));
  lastSplitLevel_ = std::min(levelCount_ - 1, deepest_);
  // A midpoint's code is at least the smaller of its two ends' less one, so no code
  // falls more than K below the smallest level-0 code. Codes that may wrap bound nothing.
  lowestBlended_ = 0;
  if (level0.triangleCount > 0 && uint64_t{static_cast<uint32_t>(levelCount_)} * 100 <= kCodeMask) {
    // With a lowest code of 250 and deepest_ at 3 the floor is 247. The test before the
    // subtraction keeps the unsigned difference from wrapping below zero.
    uint32_t floorCode = lowest > static_cast<uint32_t>(deepest_) ? lowest - deepest_ : 0;
    int level = static_cast<int>(std::floor(remapLevel(decodeLevel(floorCode))));
    lowestBlended_ = std::clamp(level, 0, lastSplitLevel_);
  }
  return deepest_;
}

// Splits triangle f of level c - 1 into its four stored children and passes each to take. The
// children carry no codes of their own: a corner shared with the parent keeps the parent's code,
// and a midpoint gets a blend of the codes at its edge's ends.
template <int CodeBits>
void BasicLevelRefiner<CodeBits>::takeChildren(const StoredLevel* levels, const RefinementParts& parts, int c,
                                               uint32_t f, uint64_t codes) {
  const uint32_t* parent = levels[c - 1].triangles + 3 * uint64_t{f};
  const uint32_t* children = levels[c].triangles + 12 * uint64_t{f};
  const uint32_t code[3] = {cornerCode(codes, 0), cornerCode(codes, 1), cornerCode(codes, 2)};
  // Which parent corner each child corner sits on (-1: a midpoint), and for each parent
  // corner the first child holding it.
  int on[12];
  int cornerChild[3] = {-1, -1, -1};
  bool centre[4];
  for (int i = 0; i < 4; ++i) {
    centre[i] = true;
    for (int k = 0; k < 3; ++k) {
      const uint32_t x = children[3 * i + k];
      // Levels share their vertex numbering, so a parent corner is recognised in a child by its
      // index alone. A child holding no parent corner is treated as a centre child.
      const int j = parent[0] == x ? 0 : parent[1] == x ? 1 : parent[2] == x ? 2 : -1;
      on[3 * i + k] = j;
      if (j < 0) continue;
      centre[i] = false;
      if (cornerChild[j] < 0) cornerChild[j] = i;
    }
  }
  // A midpoint takes half the code of each parent vertex whose corner child holds it;
  // the corner children hold at most six midpoints between them.
  uint32_t midpoint[6], midpointCode[6];
  int midpoints = 0;
  for (int p = 0; p < 3; ++p) {
    if (cornerChild[p] < 0) continue;
    const int first = 3 * cornerChild[p];
    for (int k = 0; k < 3; ++k) {
      if (on[first + k] >= 0) continue;
      const uint32_t x = children[first + k];
      // A vertex listed twice by one child is counted once.
      if ((k > 0 && children[first] == x) || (k > 1 && children[first + 1] == x)) continue;
      int m = 0;
      while (m < midpoints && midpoint[m] != x) ++m;
      if (m == midpoints) midpoint[midpoints] = x, midpointCode[midpoints++] = 0;
      // In a regular split two corner children hold each midpoint, so the two halves add up to an
      // average. Ends of 201 and 100 give 100 + 50 = 150; each half is rounded down separately.
      midpointCode[m] += code[p] / 2;
    }
  }
  uint64_t childCodes[4];
  for (int i = 0; i < 4; ++i) {
    uint32_t corner[3];
    for (int k = 0; k < 3; ++k) {
      const int j = on[3 * i + k];
      if (j >= 0) {
        corner[k] = code[j];
        continue;
      }
      const uint32_t x = children[3 * i + k];
      int m = 0;
      while (m < midpoints && midpoint[m] != x) ++m;
      // The mask keeps the sum within one code's bits even if three corner children hold the same
      // vertex. A vertex that none of them holds gets code 0.
      corner[k] = m < midpoints ? midpointCode[m] & kCodeMask : 0;
    }
    childCodes[i] = pack(corner[0], corner[1], corner[2]);
  }
  // The children in index order, the centre child last, so that the corner children
  // place the midpoints first.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 4; ++i)
      if (centre[i] == (pass == 1)) take(levels, parts, c, 4 * f + static_cast<uint32_t>(i), childCodes[i]);
}

// Decides between splitting and emitting. The most demanding corner counts: if its level, rounded
// up, lies deeper than c, the triangle is queued for its children. At lastSplitLevel_ it is
// emitted whatever its corners ask for, as no deeper level may be read.
template <int CodeBits>
void BasicLevelRefiner<CodeBits>::take(const StoredLevel* levels, const RefinementParts& parts, int c,
                                       uint32_t f, uint64_t codes) {
  if (c < lastSplitLevel_) {
    int needed = 0;
    for (int j = 0; j < 3; ++j)
      needed = std::max(needed, static_cast<int>(std::ceil(remapLevel(decodeLevel(cornerCode(codes, j))))));
    if (needed > c) {
      push(f, codes, 1);
      return;
    }
  }
  emit(levels, parts, c, f, codes);
}

// Returns the output number of vertex v, creating it on first use. The map is keyed by the vertex
// index alone, so triangles from different levels share one output vertex, and the code that
// arrives first settles its value.
template <int CodeBits>
uint32_t BasicLevelRefiner<CodeBits>::emitVertex(Attribute& attribute, const StoredLevel* levels, int c,
                                                 uint32_t f, uint32_t v, uint32_t code) {
  uint32_t& mapped = attribute.map[v];
  if (mapped != kUnmapped) return mapped;
  const bool normals = attribute.normals;
  auto values = [&](int k) { return normals ? levels[k].normals : levels[k].positions; };
  auto count = [&](int k) { return normals ? levels[k].normalCount : levels[k].positionCount; };
  const float level = remapLevel(decodeLevel(code));
  const float whole = std::floor(level);
  // lo is the stored level to read from and w the way towards the next one. Level 1.25 gives lo 1
  // and w 0.25, hence 0.75 of the value at level 1 plus 0.25 of that at level 2. At the deepest
  // level there is nothing to blend with and w goes unused.
  const int lo = std::min({levelCount_ - 1, static_cast<int>(whole), deepest_});
  const float w = level - whole;
  const uint32_t index = attribute.emitted++;
  float* value = attribute.out + 3 * uint64_t{index};
  if (v < count(lo)) {
    const float* p = values(lo) + 3 * uint64_t{v};
    value[0] = p[0], value[1] = p[1], value[2] = p[2];
    if (w > 0.001f && lo < levelCount_ - 1 && lo < deepest_) {
      const float* next = values(lo + 1) + 3 * uint64_t{v};
      for (int a = 0; a < 3; ++a) value[a] = (1.0f - w) * value[a] + w * next[a];
    }
  } else {
    // Not stored at the level it needs: it halves its parent edge, placed at the end.
    attribute.derived.push_back({index, v, lo, w, c, f});
    // A placeholder until placeDerived runs. The output number is already fixed, so triangles can
    // refer to it now.
    value[0] = value[1] = value[2] = 0.0f;
  }
  // Appended in step with the position numbers, so entry i of the trace describes output vertex i.
  // Normals have their own numbering and are left out.
  if (trace_ && !normals) {
    trace_->sourceVertex.push_back(v);
    trace_->vertexLevel.push_back(level);
  }
  mapped = index;
  return index;
}

// Finds the parent edge whose halving created a derived vertex. Returns false if the stored
// triangles do not show exactly two ends, and the caller then falls back to a stored value.
template <int CodeBits>
bool BasicLevelRefiner<CodeBits>::halvedEdge(const Attribute& attribute, const StoredLevel* levels,
                                             const typename Attribute::Derived& d, uint32_t edge[2]) const {
  auto count = [&](int k) { return attribute.normals ? levels[k].normalCount : levels[k].positionCount; };
  auto triangles = [&](int k) { return attribute.normals ? levels[k].normalTriangles : levels[k].triangles; };
  // The level that adds the vertex, and the emitting triangle's ancestor one level above
  // it, whose split made the vertex.
  int made = d.lo + 1;
  while (made < d.level && d.vertex >= count(made)) ++made;
  if (d.vertex >= count(made) || (made > 0 && d.vertex < count(made - 1)) || made == 0) return false;
  // The parent of triangle f is f / 4, so each level up drops two bits. For triangle 37 of level 3
  // and a vertex made at level 2, two steps give 37 >> 4 = 2, a triangle of level 1.
  const int steps = d.level - made + 1;
  const uint64_t ancestor = uint64_t{d.triangle} >> (2 * steps);
  if (ancestor >= levels[made - 1].triangleCount) return false;
  const uint32_t* parent = triangles(made - 1) + 3 * ancestor;
  const uint32_t* children = triangles(made) + 12 * ancestor;
  int cornerChild[3];
  cornerChildren(parent, children, cornerChild);
  int n = 0;
  for (int j = 0; j < 3; ++j) {
    // The ends of the edge are the parent corners whose corner children hold the vertex. A third
    // such corner means the split is not regular, so no edge is reported.
    if (cornerChild[j] < 0 || !holds(children + 3 * cornerChild[j], d.vertex)) continue;
    if (n == 2) return false;
    edge[n++] = parent[j];
  }
  return n == 2;
}

// Runs after the last triangle, when it is settled which edge ends were emitted and under which
// numbers.
template <int CodeBits>
void BasicLevelRefiner<CodeBits>::placeDerived(Attribute& attribute, const StoredLevel* levels) {
  const bool normals = attribute.normals;
  auto values = [&](int k) { return normals ? levels[k].normals : levels[k].positions; };
  auto count = [&](int k) { return normals ? levels[k].normalCount : levels[k].positionCount; };
  // The ends of an edge have lower indices than the vertex that halves it, so placing in
  // index order places every end first.
  std::sort(attribute.derived.begin(), attribute.derived.end(),
            [](const auto& x, const auto& y) { return x.vertex < y.vertex; });
  float* out = attribute.out;
  for (const auto& d : attribute.derived) {
    float* value = out + 3 * uint64_t{d.output};
    uint32_t edge[2];
    if (halvedEdge(attribute, levels, d, edge) && attribute.map[edge[0]] != kUnmapped &&
        attribute.map[edge[1]] != kUnmapped) {
      const float* a = out + 3 * uint64_t{attribute.map[edge[0]]};
      const float* b = out + 3 * uint64_t{attribute.map[edge[1]]};
      // The ends are read from the output, not from a stored level, so the midpoint lies on the
      // edge as emitted. Ends at x = 0 and 2 give 1; with w at 0.25 and a next-level value of 1.4
      // the vertex moves to 0.75 * 1 + 0.25 * 1.4 = 1.1.
      for (int i = 0; i < 3; ++i) value[i] = 0.5f * a[i] + 0.5f * b[i];
      if (d.w > 0.001f && d.lo < levelCount_ - 1 && d.lo < deepest_ && d.vertex < count(d.lo + 1)) {
        const float* next = values(d.lo + 1) + 3 * uint64_t{d.vertex};
        for (int i = 0; i < 3; ++i) value[i] = (1.0f - d.w) * value[i] + d.w * next[i];
      }
      continue;
    }
    // No edge known (the levels do not split as they claim): the first level that has it.
    int first = 0;
    while (first < deepest_ && d.vertex >= count(first)) ++first;
    memcpy(value, values(first) + 3 * uint64_t{d.vertex}, 3 * sizeof(float));
  }
}

// Writes triangle f of level c to the next output slot of each array in use. The slot number is
// shared, so normals, face records and map triangles stay aligned with the triangles.
template <int CodeBits>
void BasicLevelRefiner<CodeBits>::emit(const StoredLevel* levels, const RefinementParts& parts, int c,
                                       uint32_t f, uint64_t codes) {
  const uint32_t code[3] = {cornerCode(codes, 0), cornerCode(codes, 1), cornerCode(codes, 2)};
  const StoredLevel& stored = levels[c];
  int order[3];
  uint32_t emitted[3];
  const uint64_t at = 3 * uint64_t{triangleOut_++};

  // New vertices are numbered in the order of their index in the level.
  const uint32_t* t = stored.triangles + 3 * uint64_t{f};
  cornerOrder(t, order);
  // Vertices are visited in index order, but each number is stored at its own corner j, so the
  // winding of the triangle is kept.
  for (int j : order) emitted[j] = emitVertex(positions_, levels, c, f, t[j], code[j]);
  memcpy(out_.triangles + at, emitted, sizeof emitted);

  if (parts.normals) {
    const uint32_t* n = stored.normalTriangles + 3 * uint64_t{f};
    cornerOrder(n, order);
    // Corner j of the normal triangle belongs to corner j of the mesh triangle and takes its code,
    // though the normal's index may differ.
    for (int j : order) emitted[j] = emitVertex(normals_, levels, c, f, n[j], code[j]);
    memcpy(out_.normalTriangles + at, emitted, sizeof emitted);
  }
  if (parts.faceInfo) memcpy(out_.faceInfo + at, stored.faceInfo + 3 * uint64_t{f}, 3 * sizeof(uint32_t));
  if (parts.mapCount > 0) {
    const uint32_t* m = stored.mapTriangles + 3 * uint64_t{f};
    for (int j = 0; j < 3; ++j) {
      // One index serves all map channels, so an output number is assigned once and the element is
      // copied in every channel at that moment.
      uint32_t& index = mapIndex_[m[j]];
      if (index == kUnmapped) {
        index = mapOutput_++;
        // Coordinates are copied, never blended: seams keep their own values.
        for (int channel = 0; channel < parts.mapCount; ++channel) {
          const StoredMapChannel& map = parts.maps[channel];
          memcpy(out_.mapValues[channel] + uint64_t{index} * map.elementSize,
                 map.values + uint64_t{m[j]} * map.elementSize, map.elementSize);
        }
      }
      emitted[j] = index;
    }
    memcpy(out_.mapTriangles + at, emitted, sizeof emitted);
  }
}

// Upper limits for one refine, read from the deepest level in use; deepest_ must therefore already
// be set by queueLevelZero.
template <int CodeBits>
RefinedCounts BasicLevelRefiner<CodeBits>::bounds(const StoredLevel* levels,
                                                  const RefinementParts& parts) const {
  // Every output element stands for one or more distinct elements of level K.
  const StoredLevel& top = levels[deepest_];
  RefinedCounts counts;
  counts.vertices = top.positionCount;
  counts.triangles = top.triangleCount;
  if (parts.normals) counts.normals = top.normalCount;
  if (parts.mapCount > 0) {
    counts.mapValues = parts.maps[0].count;
    // A map index is applied to every channel, so the shortest channel limits how many values can
    // be used.
    for (int i = 1; i < parts.mapCount; ++i)
      counts.mapValues = std::min(counts.mapValues, parts.maps[i].count);
  }
  return counts;
}

// Works through the queue into arrays supplied by the caller, which must have room for the counts
// that bounds gives. The returned counts say how much was filled.
template <int CodeBits>
RefinedCounts BasicLevelRefiner<CodeBits>::refine(const StoredLevel* levels, const RefinementParts& parts,
                                                  const RefinedArrays& out, RefinementTrace* trace) {
  const RefinedCounts bound = bounds(levels, parts);
  out_ = out;
  trace_ = trace;
  triangleOut_ = 0;
  if (trace) {
    trace->sourceVertex.reserve(bound.vertices);
    trace->vertexLevel.reserve(bound.vertices);
  }
  positions_.map.assign(bound.vertices, kUnmapped);
  positions_.derived.clear();
  positions_.out = out.positions;
  positions_.emitted = 0;
  if (parts.normals) {
    normals_.map.assign(bound.normals, kUnmapped);
    normals_.derived.clear();
    normals_.out = out.normals;
    normals_.emitted = 0;
  }
  if (parts.mapCount > 0) {
    mapIndex_.assign(bound.mapValues, kUnmapped);
    mapOutput_ = 0;
  }

  int c = 0;
  for (;;) {
    Entry* entry = pop();
    if (!entry) break;
    if (!head_) {  // only the level separator was left
      entry->next = free_;
      free_ = entry;
      break;
    }
    // A triangle whose number equals kSeparator is still told apart when its children flag is set.
    // The separator goes back to the end, behind what this level has pushed, and c moves on to
    // that next level.
    if (entry->triangle == kSeparator && !entry->children) {
      ++c;
      entry->next = nullptr;
      tail_->next = entry;
      tail_ = entry;
      continue;
    }
    const uint32_t f = entry->triangle;
    const uint64_t codes = entry->codes;
    const bool children = entry->children;
    // The entry is freed before the triangle is handled, so a push made there can reuse it at
    // once. That is why its fields are copied out first.
    entry->next = free_;
    free_ = entry;
    if (children)
      takeChildren(levels, parts, c, f, codes);
    else
      take(levels, parts, c, f, codes);
  }
  // Must wait until the queue is done: an edge end may be emitted later than the vertex that
  // halves the edge.
  placeDerived(positions_, levels);
  if (parts.normals) placeDerived(normals_, levels);
  RefinedCounts counts;
  counts.vertices = positions_.emitted;
  counts.triangles = triangleOut_;
  counts.normals = parts.normals ? normals_.emitted : 0;
  counts.mapValues = parts.mapCount > 0 ? mapOutput_ : 0;
  return counts;
}

// Sizes the arrays to the upper bounds, refines into them and then cuts them to the counts
// reached. The data pointers are taken after the first resize and are not used after the second.
template <int CodeBits>
void BasicLevelRefiner<CodeBits>::refine(const StoredLevel* levels, const RefinementParts& parts,
                                         RefinedMesh& out, bool trace) {
  const RefinedCounts bound = bounds(levels, parts);
  out.positions.resize(3 * uint64_t{bound.vertices});
  out.triangles.resize(3 * uint64_t{bound.triangles});
  RefinedArrays arrays;
  arrays.positions = out.positions.data();
  arrays.triangles = out.triangles.data();
  if (parts.normals) {
    out.normals.resize(3 * uint64_t{bound.normals});
    out.normalTriangles.resize(3 * uint64_t{bound.triangles});
    arrays.normals = out.normals.data();
    arrays.normalTriangles = out.normalTriangles.data();
  }
  if (parts.faceInfo) {
    out.faceInfo.resize(3 * uint64_t{bound.triangles});
    arrays.faceInfo = out.faceInfo.data();
  }
  CheckedVector<uint8_t*> mapValues;
  if (parts.mapCount > 0) {
    out.mapTriangles.resize(3 * uint64_t{bound.triangles});
    arrays.mapTriangles = out.mapTriangles.data();
    // The outer list gets its full length before any data pointer is taken, so no channel's buffer
    // moves while the pointers are in use.
    out.mapValues.resize(parts.mapCount);
    for (int i = 0; i < parts.mapCount; ++i) {
      out.mapValues[i].resize(uint64_t{bound.mapValues} * parts.maps[i].elementSize);
      mapValues.push_back(out.mapValues[i].data());
    }
    arrays.mapValues = mapValues.data();
  }
  const RefinedCounts counts = refine(levels, parts, arrays, trace ? &out : nullptr);
  out.positions.resize(3 * uint64_t{counts.vertices});
  out.triangles.resize(3 * uint64_t{counts.triangles});
  if (parts.normals) {
    out.normals.resize(3 * uint64_t{counts.normals});
    out.normalTriangles.resize(3 * uint64_t{counts.triangles});
  }
  if (parts.faceInfo) out.faceInfo.resize(3 * uint64_t{counts.triangles});
  if (parts.mapCount > 0) {
    out.mapTriangles.resize(3 * uint64_t{counts.triangles});
    for (int i = 0; i < parts.mapCount; ++i)
      out.mapValues[i].resize(uint64_t{counts.mapValues} * parts.maps[i].elementSize);
  }
}

// The member templates are defined in this source file, so a code width used elsewhere has to be
// instantiated here to link.
template class BasicLevelRefiner<10>;
template class BasicLevelRefiner<16>;

}  // namespace ZUtils
