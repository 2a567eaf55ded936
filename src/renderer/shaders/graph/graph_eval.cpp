/*
 * Walks a shading graph's records in table order and leaves the nodes' results in the path slot's
 * local results. evalShadingGraph sets up the top Walk at slot base 0 with a record budget of its
 * own; Walk::run then hands the records one after another to node functions, which read and write
 * slots through the walk's LaneView. A node that calls a sub-graph comes back through
 * callSubGraph, which runs a nested Walk on slots above the caller's and draws on the same budget.
 * Results are read afterwards with readGraphColor or readGraphFloat, for the same path slot.
 */
#include "renderer/shaders/graph/graph_eval.h"

#include <cassert>
#include <climits>

#include "renderer/shaders/graph/graph_node.h"

namespace zedx::graph {

// One level of a walk: the table, the context of this level and where its slots begin
// in the path slot's local results.
class Walk {
 public:
  // An early return leaves lane_ at its default limit of 0: the nodes still run, but their slot
  // reads give 0 and their writes are dropped.
  Walk(const GraphResources& r, const ShadingContext& c, int32_t pathSlot, int32_t slotBase, int32_t* budget)
      : r_(r), context_(c), noise_(r.noise, r.noiseLattice), pathSlot_(pathSlot), slotBase_(slotBase), budget_(budget) {
    const LocalResults& l = r.results;
    if (!l.words || pathSlot < 0 || slotBase < 0 || l.sizePerWarp <= 0) return;
    // Path slot 37 with sizePerWarp 128 and slotBase 2 starts at 1 * 128 + 2 * 32 + 5 = 197. The
    // sum is 64-bit, and the test below keeps it under count, so it fits the view's 32-bit base.
    const int64_t base = int64_t(pathSlot / 32) * l.sizePerWarp + int64_t(slotBase) * 32 + pathSlot % 32;
    if (base >= l.count) return;
    const int64_t ownSlots = int64_t(l.sizePerWarp / 32) - slotBase;
    // Rounded up, since the slot at base itself counts: with 256 words and base 197, (59 + 31) /
    // 32 = 2 slots, at words 197 and 229.
    const int64_t inBuffer = (int64_t(l.count) - base + 31) / 32;
    // A level that starts past the path slot's own slots makes ownSlots negative; the limit must
    // then be 0, as LaneView compares it unsigned.
    lane_ = {l.words, int32_t(base), int32_t(std::max<int64_t>(0, std::min(ownSlots, inBuffer)))};
  }

  const GraphResources& resources() const { return r_; }
  const ShadingContext& context() const { return context_; }
  const GradientNoise& noise() const { return noise_; }
  int32_t pathSlot() const { return pathSlot_; }
  int32_t slotBase() const { return slotBase_; }

  int32_t word(int32_t k) const { return k >= 0 && k < r_.nodeCount ? r_.nodes[k] : 0; }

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
  const LaneView& lane() const { return lane_; }

 private:
  LaneView lane_;
};

namespace {

using Group = void (*)(const Node&);

void unknownType(const Node& n) {
  // Our serialiser writes no other id.
  assert(!"unknown shading node type");
  n.out(0.0f);
}

// Each type id's group, filled once from the groups' own lists.
struct DispatchTable {
  Group group[96];
  DispatchTable() {
    namespace G = GraphLayout;
    for (Group& g : group) g = &unknownType;
    for (int32_t id : {G::UVWGenChannel::kTypeId, G::TexTriPlanar::kTypeId, G::UVWGenRandomizer::kTypeId,
                       G::UVWGenObject::kTypeId, G::MappedTexture::kTypeId, G::TexSampler::kTypeId,
                       G::TexUVW::kTypeId, G::TexUVWGenToTexture::kTypeId, G::UVWGenMayaPlace2dTexture::kTypeId})
      group[id] = &evalUVWNode;
    for (int32_t id : {G::TexBitmap::kTypeId, G::TexOutput::kTypeId, G::CommonTexture::kTypeId})
      group[id] = &evalBitmapNode;
    for (int32_t id : {G::TexBezierCurve::kTypeId, G::TexLayeredMax::kTypeId, G::TexLayered::kTypeId,
                       G::TexRemap::kTypeId})
      group[id] = &evalCurveNode;
    for (int32_t id : {G::TexFalloff::kTypeId, G::TexComplexFresnel::kTypeId, G::TexFresnel::kTypeId,
                       G::TexThinFilm::kTypeId})
      group[id] = &evalViewNode;
    for (int32_t id : {G::TexNoiseMax::kTypeId, G::TexGradient::kTypeId, G::TexGradRamp::kTypeId,
                       G::TexCellular::kTypeId, G::TexChecker::kTypeId, G::TexSpeckle::kTypeId, G::TexSplat::kTypeId,
                       G::TexTiles::kTypeId, G::TexSmoke::kTypeId, G::TexBulge::kTypeId, G::TexCloth::kTypeId,
                       G::TexGranite::kTypeId, G::TexGrid::kTypeId, G::TexLeather::kTypeId, G::TexMarble::kTypeId,
                       G::TexMarbleMax::kTypeId, G::TexNoise::kTypeId, G::TexRamp::kTypeId, G::TexRock::kTypeId,
                       G::TexSimplexNoise::kTypeId, G::TexSnow::kTypeId, G::TexStucco::kTypeId, G::TexSwirl::kTypeId})
      group[id] = &evalPatternNode;
    // Runs last, so an id that isColorNodeType accepts goes to evalColorNode even if a list above
    // named it.
    for (int32_t id = 0; id < 96; ++id)
      if (isColorNodeType(id)) group[id] = &evalColorNode;
  }
};

void dispatch(const Node& n) {
  static const DispatchTable table;
  const int32_t id = n.typeId();
  if (uint32_t(id) < 96u)
    table.group[id](n);
  else
    unknownType(n);
}

}  // namespace

// Stops at the end word, a size that does not fit or a spent budget, keeping the results written
// so far. The direct calls require the type's full size because WholeNode reads parameters
// unchecked; a shorter record goes through dispatch, where words past its end read 0.
void Walk::run(int32_t at, int32_t depth) const {
  // Read once: a node's stores to its slots could otherwise be taken to change them.
  const int32_t* const nodes = r_.nodes;
  const int32_t count = r_.nodeCount;
  while (at >= 0 && at < count) {
    const int32_t type = nodes[at];
    if (type == -1) return;
    const int32_t size = at + 1 < count ? nodes[at + 1] : 0;
    // Compared with what is left of the table, not as at + size, which could overflow: at word 10
    // of 12, a size of 5 exceeds 2 and ends the walk.
    if (size < 1 || size > count - at) return;
    // The counter is shared with the calling levels, so once a sub-graph spends it their walks
    // stop at their next record too.
    if (--*budget_ < 0) return;
    const int32_t* words = nodes + at;
    // The most common kinds called directly, the rest through their group.
    if (type == GraphLayout::UVWGenChannel::kTypeId && size >= GraphLayout::UVWGenChannel::kSize)
      evalUVWGenChannel(WholeNode(*this, context_, noise_, words, size, lane_, depth));
    else if (type == GraphLayout::TexNoise::kTypeId && size >= GraphLayout::TexNoise::kSize)
      evalTexNoise(WholeNode(*this, context_, noise_, words, size, lane_, depth));
    else
      dispatch(Node(*this, context_, noise_, words, size, lane_, depth));
    at += size;
  }
}

// Node ------------------------------------------------------------------------------

template <bool kWhole>
const int32_t* BasicNode<kWhole>::neighbourCubes() const {
  return walk_.resources().neighbours;
}

template <bool kWhole>
float4 BasicNode<kWhole>::fetch(int32_t slot, const float2& uv) const {
  const GraphTextures* t = walk_.resources().textures;
  return t ? t->fetch(slot, uv) : float4(0.0f);
}

// depth_ is 0 in the top graph, so calls run up to depth 7: eight levels with the top one.
template <bool kWhole>
float4 BasicNode<kWhole>::callSubGraph(int32_t offset, const ShadingContext& context) const {
  // A call starts with a two-word header inside the table; an offset past its end
  // would also overflow when the header's second word is read.
  if (offset < 0 || offset >= walk_.resources().nodeCount - 1 || depth_ + 1 >= kMaxCallDepth)
    return float4(0.0f);
  if (walk_.word(offset) != 0 || walk_.word(offset + 1) != 2) return float4(0.0f);
  // Keeps the callee off the caller's slots: base 0 with 12 caller slots puts it at 0 + 12 + 10 =
  // 22. The sum is 64-bit because callerSlots comes from the record and could overflow 32 bits.
  const int64_t wide = int64_t(walk_.slotBase()) + callerSlots() + kCallLevelSlots;
  if (wide < 0 || wide > INT32_MAX) return float4(0.0f);
  const int32_t base = int32_t(wide);
  Walk callee(walk_.resources(), context, walk_.pathSlot(), base, walk_.budget());
  callee.run(offset + 2, depth_ + 1);
  const LaneView& l = callee.lane();
  return {l.read(0), l.read(1), l.read(2), l.read(3)};
}

// Walk is only declared in graph_node.h, so the members that use it are defined here and
// instantiated for other files to link.
template class BasicNode<false>;
template class BasicNode<true>;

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

float3 readGraphColor(const LocalResults& l, int32_t pathSlot, const HLSLShadingGraphDst& dst) {
  if (dst.outputSlot < 0) return dst.color;
  return {localResult(l, pathSlot, dst.outputSlot), localResult(l, pathSlot, dst.outputSlot + 1),
          localResult(l, pathSlot, dst.outputSlot + 2)};
}

// A scalar channel keeps its constant in the colour's x.
float readGraphFloat(const LocalResults& l, int32_t pathSlot, const HLSLShadingGraphDst& dst) {
  return dst.outputSlot < 0 ? dst.color.x : localResult(l, pathSlot, dst.outputSlot);
}

}  // namespace zedx::graph
