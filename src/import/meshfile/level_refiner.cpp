#include "import/meshfile/level_refiner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ZUtils {

namespace {

constexpr uint32_t kNoParent = 0xffffffffu;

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

bool indicesBelow(const uint32_t* triples, uint32_t count, uint32_t bound) {
  uint64_t n = uint64_t{count} * 3;
  uint32_t largest = 0;
  for (uint64_t i = 0; i < n; ++i) largest = std::max(largest, triples[i]);
  return n == 0 || largest < bound;
}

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
      if (uint64_t{level.triangleCount} < 4 * uint64_t{parent.triangleCount})
        return {c, "fewer than four triangles per triangle of the level above"};
      if (parts.normals && level.normalCount < parent.normalCount)
        return {c, "fewer normals than the level above"};
    }
    if (parts.normals) {
      if (level.normalTriangleCount < level.triangleCount)
        return {c, "fewer normal triangles than triangles"};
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

template <int CodeBits>
BasicLevelRefiner<CodeBits>::BasicLevelRefiner(int levelCount)
    : levelCount_(std::clamp(levelCount, 1, kMaxStoredLevels)) {}

template <int CodeBits>
void BasicLevelRefiner<CodeBits>::push(uint32_t triangle, uint64_t codes) {
  Entry* entry = free_;
  if (entry)
    free_ = entry->next;
  else
    entry = entries_.newElement();
  entry->triangle = triangle;
  entry->codes = codes;
  entry->next = nullptr;
  if (tail_)
    tail_->next = entry;
  else
    head_ = entry;
  tail_ = entry;
}

template <int CodeBits>
typename BasicLevelRefiner<CodeBits>::Entry* BasicLevelRefiner<CodeBits>::pop() {
  Entry* entry = head_;
  if (!entry) return nullptr;
  head_ = entry->next;
  if (!head_) tail_ = nullptr;
  return entry;
}

template <int CodeBits>
int BasicLevelRefiner<CodeBits>::queueLevelZero(const StoredLevel& level0, const float* metric, float q,
                                                const float viewer[3]) {
  const float top = static_cast<float>(levelCount_);
  CheckedVector<uint32_t> codes(level0.positionCount);
  for (uint32_t v = 0; v < level0.positionCount; ++v) {
    const float* p = level0.positions + 3 * uint64_t{v};
    float dx = p[0] - viewer[0], dy = p[1] - viewer[1], dz = p[2] - viewer[2];
    float level = metric[v] / (q * std::sqrt(dx * dx + dy * dy + dz * dz));
    // A corner at the viewer, or a zero angle, asks for every level; nonsense asks for none.
    if (!(level > 0.0f)) level = 0.0f;
    if (level > top) level = top;
    codes[v] = encodeLevel(level);
  }
  uint32_t deepest = 0;
  for (uint32_t f = 0; f < level0.triangleCount; ++f) {
    const uint32_t* t = level0.triangles + 3 * uint64_t{f};
    uint32_t c0 = codes[t[0]], c1 = codes[t[1]], c2 = codes[t[2]];
    push(f, pack(c0, c1, c2));
    // A fraction of at least 0.01 needs the next level up.
    for (uint32_t code : {c0, c1, c2}) deepest = std::max(deepest, (code + 99) / 100);
  }
  push(kSeparator, 0);
  deepest_ = static_cast<int>(std::min<uint32_t>(deepest, static_cast<uint32_t>(levelCount_ - 1)));
  return deepest_;
}

template <int CodeBits>
void BasicLevelRefiner<CodeBits>::recordParents(Attribute& attribute, const uint32_t parent[3],
                                                const uint32_t* children) {
  int cornerChild[3];
  cornerChildren(parent, children, cornerChild);
  for (int i = 0; i < 12; ++i) {
    uint32_t x = children[i];
    if (holds(parent, x)) continue;
    uint32_t* slot = &attribute.parents[2 * uint64_t{x}];
    if (slot[0] != kNoParent) continue;
    uint32_t found[3];
    int n = 0;
    for (int j = 0; j < 3; ++j)
      if (cornerChild[j] >= 0 && holds(children + 3 * cornerChild[j], x)) found[n++] = parent[j];
    // A vertex halves the edge between the two parent vertices whose children hold it.
    if (n == 2) slot[0] = found[0], slot[1] = found[1];
  }
}

template <int CodeBits>
void BasicLevelRefiner<CodeBits>::split(const StoredLevel* levels, int c, uint32_t f, uint64_t codes,
                                        bool normals) {
  const uint32_t* parent = levels[c].triangles + 3 * uint64_t{f};
  const uint32_t* children = levels[c + 1].triangles + 12 * uint64_t{f};
  int cornerChild[3];
  cornerChildren(parent, children, cornerChild);
  uint32_t code[3] = {cornerCode(codes, 0), cornerCode(codes, 1), cornerCode(codes, 2)};
  uint64_t childCodes[4];
  bool centre[4];
  for (int i = 0; i < 4; ++i) {
    const uint32_t* child = children + 3 * i;
    uint32_t corner[3];
    centre[i] = true;
    for (int k = 0; k < 3; ++k) {
      uint32_t x = child[k];
      int j = parent[0] == x ? 0 : parent[1] == x ? 1 : parent[2] == x ? 2 : -1;
      if (j >= 0) {
        corner[k] = code[j];
        centre[i] = false;
        continue;
      }
      // A midpoint: half the code of each parent vertex whose corner child holds it.
      uint32_t sum = 0;
      for (int p = 0; p < 3; ++p)
        if (cornerChild[p] >= 0 && holds(children + 3 * cornerChild[p], x)) sum += code[p] / 2;
      corner[k] = sum & kCodeMask;
    }
    childCodes[i] = pack(corner[0], corner[1], corner[2]);
  }
  recordParents(positions_, parent, children);
  if (normals)
    recordParents(normals_, levels[c].normalTriangles + 3 * uint64_t{f},
                  levels[c + 1].normalTriangles + 12 * uint64_t{f});
  // The centre child goes last, so that the corner children place the midpoints first.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < 4; ++i)
      if (centre[i] == (pass == 1)) push(4 * f + static_cast<uint32_t>(i), childCodes[i]);
}

template <int CodeBits>
uint32_t BasicLevelRefiner<CodeBits>::emitVertex(Attribute& attribute, const StoredLevel* levels,
                                                 bool normals, uint32_t v, float level) {
  uint32_t& mapped = attribute.map[v];
  if (mapped != kUnmapped) return mapped;
  auto values = [&](int k) { return normals ? levels[k].normals : levels[k].positions; };
  auto count = [&](int k) { return normals ? levels[k].normalCount : levels[k].positionCount; };
  float whole = std::floor(level);
  int lo = std::min({levelCount_ - 1, static_cast<int>(whole), deepest_});
  float w = level - whole;
  CheckedVector<float>& out = *attribute.out;
  uint32_t index = static_cast<uint32_t>(out.size() / 3);
  if (v < count(lo)) {
    const float* p = values(lo) + 3 * uint64_t{v};
    float value[3] = {p[0], p[1], p[2]};
    if (w > 0.001f && lo < levelCount_ - 1 && lo < deepest_) {
      const float* next = values(lo + 1) + 3 * uint64_t{v};
      for (int a = 0; a < 3; ++a) value[a] = (1.0f - w) * value[a] + w * next[a];
    }
    out.insert(out.end(), value, value + 3);
  } else {
    // Not stored at the level it needs: it halves its parent edge, placed at the end.
    attribute.derived.push_back({index, v, lo, w});
    out.insert(out.end(), 3, 0.0f);
  }
  mapped = index;
  return index;
}

template <int CodeBits>
void BasicLevelRefiner<CodeBits>::placeDerived(Attribute& attribute, const StoredLevel* levels,
                                               bool normals) {
  auto values = [&](int k) { return normals ? levels[k].normals : levels[k].positions; };
  auto count = [&](int k) { return normals ? levels[k].normalCount : levels[k].positionCount; };
  // Parents have lower indices than the vertices that halve their edges, so placing in
  // index order places every parent first.
  std::sort(attribute.derived.begin(), attribute.derived.end(),
            [](const auto& x, const auto& y) { return x.vertex < y.vertex; });
  float* out = attribute.out->data();
  for (const auto& d : attribute.derived) {
    float* value = out + 3 * uint64_t{d.output};
    const uint32_t* parent = &attribute.parents[2 * uint64_t{d.vertex}];
    if (parent[0] != kNoParent && attribute.map[parent[0]] != kUnmapped &&
        attribute.map[parent[1]] != kUnmapped) {
      const float* a = out + 3 * uint64_t{attribute.map[parent[0]]};
      const float* b = out + 3 * uint64_t{attribute.map[parent[1]]};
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

template <int CodeBits>
void BasicLevelRefiner<CodeBits>::emit(const StoredLevel* levels, const RefinementParts& parts, int c,
                                       uint32_t f, uint64_t codes, RefinedMesh& out, bool trace) {
  float level[3];
  for (int j = 0; j < 3; ++j) level[j] = remapLevel(decodeLevel(cornerCode(codes, j)));
  const StoredLevel& stored = levels[c];
  int order[3];
  uint32_t emitted[3];

  const uint32_t* t = stored.triangles + 3 * uint64_t{f};
  cornerOrder(t, order);
  for (int j : order) {
    uint32_t before = static_cast<uint32_t>(out.positions.size());
    emitted[j] = emitVertex(positions_, levels, false, t[j], level[j]);
    if (trace && out.positions.size() != before) {
      out.sourceVertex.push_back(t[j]);
      out.vertexLevel.push_back(level[j]);
    }
  }
  out.triangles.insert(out.triangles.end(), emitted, emitted + 3);

  if (parts.normals) {
    const uint32_t* n = stored.normalTriangles + 3 * uint64_t{f};
    cornerOrder(n, order);
    for (int j : order) emitted[j] = emitVertex(normals_, levels, true, n[j], level[j]);
    out.normalTriangles.insert(out.normalTriangles.end(), emitted, emitted + 3);
  }
  if (parts.faceInfo) {
    const uint32_t* record = stored.faceInfo + 3 * uint64_t{f};
    out.faceInfo.insert(out.faceInfo.end(), record, record + 3);
  }
  if (parts.mapCount > 0) {
    const uint32_t* m = stored.mapTriangles + 3 * uint64_t{f};
    for (int j = 0; j < 3; ++j) {
      uint32_t& index = mapIndex_[m[j]];
      if (index == kUnmapped) {
        index = mapOutput_++;
        // Coordinates are copied, never blended: seams keep their own values.
        for (int channel = 0; channel < parts.mapCount; ++channel) {
          const StoredMapChannel& map = parts.maps[channel];
          const uint8_t* value = map.values + uint64_t{m[j]} * map.elementSize;
          out.mapValues[channel].insert(out.mapValues[channel].end(), value, value + map.elementSize);
        }
      }
      emitted[j] = index;
    }
    out.mapTriangles.insert(out.mapTriangles.end(), emitted, emitted + 3);
  }
}

template <int CodeBits>
void BasicLevelRefiner<CodeBits>::refine(const StoredLevel* levels, const RefinementParts& parts,
                                         RefinedMesh& out, bool trace) {
  const StoredLevel& top = levels[deepest_];
  // Every output element stands for one or more elements of level K, which bounds them all.
  out.positions.reserve(3 * uint64_t{top.positionCount});
  out.triangles.reserve(3 * uint64_t{top.triangleCount});
  if (trace) {
    out.sourceVertex.reserve(top.positionCount);
    out.vertexLevel.reserve(top.positionCount);
  }
  positions_.map.assign(top.positionCount, kUnmapped);
  positions_.parents.assign(2 * uint64_t{top.positionCount}, kNoParent);
  positions_.out = &out.positions;
  if (parts.normals) {
    out.normals.reserve(3 * uint64_t{top.normalCount});
    out.normalTriangles.reserve(3 * uint64_t{top.triangleCount});
    normals_.map.assign(top.normalCount, kUnmapped);
    normals_.parents.assign(2 * uint64_t{top.normalCount}, kNoParent);
    normals_.out = &out.normals;
  }
  if (parts.faceInfo) out.faceInfo.reserve(3 * uint64_t{top.triangleCount});
  if (parts.mapCount > 0) {
    uint32_t bound = parts.maps[0].count;
    for (int i = 1; i < parts.mapCount; ++i) bound = std::min(bound, parts.maps[i].count);
    mapIndex_.assign(bound, kUnmapped);
    mapOutput_ = 0;
    out.mapTriangles.reserve(3 * uint64_t{top.triangleCount});
    out.mapValues.resize(parts.mapCount);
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
    if (entry->triangle == kSeparator) {
      ++c;
      entry->next = nullptr;
      tail_->next = entry;
      tail_ = entry;
      continue;
    }
    uint32_t f = entry->triangle;
    uint64_t codes = entry->codes;
    entry->next = free_;
    free_ = entry;
    int needed = 0;
    for (int j = 0; j < 3; ++j)
      needed = std::max(needed, static_cast<int>(std::ceil(remapLevel(decodeLevel(cornerCode(codes, j))))));
    if (c < levelCount_ - 1 && c < deepest_ && needed > c)
      split(levels, c, f, codes, parts.normals);
    else
      emit(levels, parts, c, f, codes, out, trace);
  }
  placeDerived(positions_, levels, false);
  if (parts.normals) placeDerived(normals_, levels, true);
}

template class BasicLevelRefiner<10>;
template class BasicLevelRefiner<16>;

}  // namespace ZUtils
