#include "renderer/shaders/graph/graph_eval.h"

#include <cassert>

#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

// One level of a walk: the table, the context of this level and where its slots begin
// in the path slot's local results.
class Walk {
 public:
  Walk(const GraphResources& r, const ShadingContext& c, int32_t pathSlot, int32_t slotBase, int32_t* budget)
      : r_(r), context_(c), noise_(r.noise), pathSlot_(pathSlot), slotBase_(slotBase), budget_(budget) {}

  const GraphResources& resources() const { return r_; }
  const ShadingContext& context() const { return context_; }
  const GradientNoise& noise() const { return noise_; }
  int32_t pathSlot() const { return pathSlot_; }
  int32_t slotBase() const { return slotBase_; }

  int32_t word(int32_t k) const { return k >= 0 && k < r_.nodeCount ? r_.nodes[k] : 0; }

  // The buffer word of result slot k of this level, or -1 outside the buffer.
  int64_t resultWord(int32_t k) const {
    const LocalResults& l = r_.results;
    if (!l.words || pathSlot_ < 0 || k < 0) return -1;
    int64_t slot = int64_t(slotBase_) + k;
    if (slot * 32 >= l.sizePerWarp) return -1;
    int64_t at = int64_t(pathSlot_ / 32) * l.sizePerWarp + slot * 32 + pathSlot_ % 32;
    return at < l.count ? at : -1;
  }

  void run(int32_t at, int32_t depth) const;

 private:
  const GraphResources& r_;
  const ShadingContext& context_;
  GradientNoise noise_;
  int32_t pathSlot_;
  int32_t slotBase_;
  // Records left to this evaluation, over all its call levels.
  int32_t* budget_;

 public:
  int32_t* budget() const { return budget_; }
};

namespace {

void dispatch(const Node& n) {
  const int32_t id = n.typeId();
  switch (id) {
    case GraphLayout::UVWGenChannel::kTypeId:
    case GraphLayout::TexTriPlanar::kTypeId:
    case GraphLayout::UVWGenRandomizer::kTypeId:
    case GraphLayout::UVWGenObject::kTypeId:
    case GraphLayout::MappedTexture::kTypeId:
    case GraphLayout::TexSampler::kTypeId:
    case GraphLayout::TexUVW::kTypeId:
    case GraphLayout::TexUVWGenToTexture::kTypeId:
    case GraphLayout::UVWGenMayaPlace2dTexture::kTypeId:
      evalUVWNode(n);
      return;
    case GraphLayout::TexBitmap::kTypeId:
    case GraphLayout::TexOutput::kTypeId:
    case GraphLayout::CommonTexture::kTypeId:
      evalBitmapNode(n);
      return;
    case GraphLayout::TexBezierCurve::kTypeId:
    case GraphLayout::TexLayeredMax::kTypeId:
    case GraphLayout::TexLayered::kTypeId:
    case GraphLayout::TexRemap::kTypeId:
      evalCurveNode(n);
      return;
    case GraphLayout::TexFalloff::kTypeId:
    case GraphLayout::TexComplexFresnel::kTypeId:
    case GraphLayout::TexFresnel::kTypeId:
    case GraphLayout::TexThinFilm::kTypeId:
      evalViewNode(n);
      return;
    case GraphLayout::TexNoiseMax::kTypeId:
    case GraphLayout::TexGradient::kTypeId:
    case GraphLayout::TexGradRamp::kTypeId:
    case GraphLayout::TexCellular::kTypeId:
    case GraphLayout::TexChecker::kTypeId:
    case GraphLayout::TexSpeckle::kTypeId:
    case GraphLayout::TexSplat::kTypeId:
    case GraphLayout::TexTiles::kTypeId:
    case GraphLayout::TexSmoke::kTypeId:
    case GraphLayout::TexBulge::kTypeId:
    case GraphLayout::TexCloth::kTypeId:
    case GraphLayout::TexGranite::kTypeId:
    case GraphLayout::TexGrid::kTypeId:
    case GraphLayout::TexLeather::kTypeId:
    case GraphLayout::TexMarble::kTypeId:
    case GraphLayout::TexMarbleMax::kTypeId:
    case GraphLayout::TexNoise::kTypeId:
    case GraphLayout::TexRamp::kTypeId:
    case GraphLayout::TexRock::kTypeId:
    case GraphLayout::TexSimplexNoise::kTypeId:
    case GraphLayout::TexSnow::kTypeId:
    case GraphLayout::TexStucco::kTypeId:
    case GraphLayout::TexSwirl::kTypeId:
      evalPatternNode(n);
      return;
    default:
      if (isColorNodeType(id)) {
        evalColorNode(n);
        return;
      }
      // Our serialiser writes no other id.
      assert(!"unknown shading node type");
      n.out(0.0f);
      return;
  }
}

}  // namespace

void Walk::run(int32_t at, int32_t depth) const {
  while (at >= 0 && at < r_.nodeCount) {
    const int32_t type = r_.nodes[at];
    if (type == -1) return;
    const int32_t size = word(at + 1);
    if (size < 1 || size > r_.nodeCount - at) return;
    if (--*budget_ < 0) return;
    dispatch(Node(*this, at, size, depth));
    at += size;
  }
}

// Node ------------------------------------------------------------------------------

const ShadingContext& Node::context() const { return walk_.context(); }
const GradientNoise& Node::noise() const { return walk_.noise(); }

float4 Node::fetch(int32_t slot, const float2& uv) const {
  const GraphTextures* t = walk_.resources().textures;
  return t ? t->fetch(slot, uv) : float4(0.0f);
}

int32_t Node::word(int32_t k) const {
  return k >= 0 && k < size_ ? walk_.word(at_ + k) : 0;
}

Xform Node::xform(ParamWord p) const {
  Xform x;
  for (int k = 0; k < 9; ++k) x.m[k] = fw(p.at + k);
  x.offset = {fw(p.at + 9), fw(p.at + 10), fw(p.at + 11)};
  return x;
}

float3 Node::texV(ParamWord p) const {
  if (!linked(p)) return vec(p);
  int32_t s = word(p.at);
  return {result(s), result(s + 1), result(s + 2)};
}

float4 Node::texA(ParamWord p) const {
  if (!linked(p)) return acolor(p);
  int32_t s = word(p.at);
  return {result(s), result(s + 1), result(s + 2), result(s + 3)};
}

int32_t Node::count(ParamWord p) const {
  int32_t c = word(p.at);
  return c > 0 ? c : 0;
}

float3 Node::arrV(ParamWord p, int32_t e) const {
  int32_t d = word(p.at + 1) + 3 * e;
  return {fw(d), fw(d + 1), fw(d + 2)};
}

float Node::arrTexF(ParamWord p, int32_t e) const {
  int32_t d = word(p.at + 1) + e;
  int32_t bits = word(word(p.at + 2) + e / 32);
  bool fed = (uint32_t(bits) >> (e % 32)) & 1u;
  return fed ? result(word(d)) : fw(d);
}

float4 Node::arrTexA(ParamWord p, int32_t e) const {
  int32_t d = word(p.at + 1) + 4 * e;
  int32_t bits = word(word(p.at + 2) + e / 32);
  bool fed = (uint32_t(bits) >> (e % 32)) & 1u;
  if (!fed) return {fw(d), fw(d + 1), fw(d + 2), fw(d + 3)};
  int32_t s = word(d);
  return {result(s), result(s + 1), result(s + 2), result(s + 3)};
}

float Node::result(int32_t k) const {
  int64_t w = walk_.resultWord(k);
  return w < 0 ? 0.0f : std::bit_cast<float>(walk_.resources().results.words[w]);
}

void Node::out(float v) const {
  int64_t w = walk_.resultWord(slot());
  if (w >= 0) walk_.resources().results.words[w] = std::bit_cast<uint32_t>(v);
}

void Node::out(const float3& v) const {
  for (int c = 0; c < 3; ++c) {
    int64_t w = walk_.resultWord(slot() + c);
    if (w >= 0) walk_.resources().results.words[w] = std::bit_cast<uint32_t>(v[c]);
  }
}

void Node::out(const float4& v) const {
  for (int c = 0; c < 4; ++c) {
    int64_t w = walk_.resultWord(slot() + c);
    if (w >= 0) walk_.resources().results.words[w] = std::bit_cast<uint32_t>(v[c]);
  }
}

float4 Node::callSubGraph(int32_t offset, const ShadingContext& context) const {
  if (offset < 0 || depth_ + 1 >= kMaxCallDepth) return float4(0.0f);
  if (walk_.word(offset) != 0 || walk_.word(offset + 1) != 2) return float4(0.0f);
  const int32_t base = walk_.slotBase() + callerSlots() + kCallLevelSlots;
  Walk callee(walk_.resources(), context, walk_.pathSlot(), base, walk_.budget());
  callee.run(offset + 2, depth_ + 1);
  float4 r;
  for (int c = 0; c < 4; ++c) {
    int64_t w = callee.resultWord(c);
    r[c] = w < 0 ? 0.0f : std::bit_cast<float>(walk_.resources().results.words[w]);
  }
  return r;
}

// Entries ---------------------------------------------------------------------------

void evalShadingGraph(const GraphResources& r, const ShadingContext& context, int32_t pathSlot,
                      int32_t firstNode) {
  if (firstNode < 0 || !r.nodes) return;
  int32_t budget = kMaxRecordsPerEvaluation;
  Walk(r, context, pathSlot, 0, &budget).run(firstNode, 0);
}

void miss_EvalShadingGraph(const GraphResources& r, const ShadingContext& context, int32_t pathSlot,
                           EvalShadingGraphPayload& payload) {
  evalShadingGraph(r, context, pathSlot, payload.firstNodeOffs);
}

float localResult(const LocalResults& l, int32_t pathSlot, int32_t slot) {
  if (!l.words || pathSlot < 0 || slot < 0 || int64_t(slot) * 32 >= l.sizePerWarp) return 0.0f;
  int64_t at = int64_t(pathSlot / 32) * l.sizePerWarp + int64_t(slot) * 32 + pathSlot % 32;
  return at < l.count ? std::bit_cast<float>(l.words[at]) : 0.0f;
}

float3 readGraphColor(const LocalResults& l, int32_t pathSlot, const HLSLShadingGraphDst& dst) {
  if (dst.outputSlot < 0) return dst.color;
  return {localResult(l, pathSlot, dst.outputSlot), localResult(l, pathSlot, dst.outputSlot + 1),
          localResult(l, pathSlot, dst.outputSlot + 2)};
}

float readGraphFloat(const LocalResults& l, int32_t pathSlot, const HLSLShadingGraphDst& dst) {
  return dst.outputSlot < 0 ? dst.color.x : localResult(l, pathSlot, dst.outputSlot);
}

}  // namespace zedx::graph
