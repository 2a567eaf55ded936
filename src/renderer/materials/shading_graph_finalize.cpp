// Finalisation (identities dropped, cycle test, evaluation order, local result
// slots, the node types' completion) and serialisation into the node table the
// shaders walk.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/log.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_node_instance.h"
#include "renderer/materials/shading_node_type.h"

namespace {

// The node index travels with its need, so sorting by need still tells which node each need
// belongs to.
struct NeedPair {
  int32_t node;
  int32_t need;
};

// Largest need first: quicksort around the middle element down to ranges of fewer
// than ten, which selection finishes (the first of equal needs is taken first).
void sortByNeed(NeedPair* p, int32_t n) {
  while (n >= 10) {
    int32_t pivot = p[n / 2].need;
    int32_t i = 0, j = n - 1;
    // The scans stop at values equal to the pivot, so they can't run past either end. Afterwards
    // p[0..j] holds needs no smaller than the pivot and p[i..n) needs no larger; anything between
    // the two is equal to it and already in place.
    while (i <= j) {
      while (p[i].need > pivot) ++i;
      while (p[j].need < pivot) --j;
      if (i <= j) std::swap(p[i++], p[j--]);
    }
    // Recursion takes the shorter part and the loop goes on with the longer one, which keeps the
    // stack depth logarithmic even when the pivots split badly.
    if (j + 1 < n - i) {
      sortByNeed(p, j + 1);
      p += i;
      n -= i;
    } else {
      sortByNeed(p + i, n - i);
      n = j + 1;
    }
  }
  for (int32_t pos = 0; pos < n; ++pos) {
    int32_t best = pos;
    for (int32_t k = pos + 1; k < n; ++k)
      if (p[k].need > p[best].need) best = k;
    std::swap(p[pos], p[best]);
  }
}

// Visits every node link of the values that are evaluated in this graph.
template <class F>
void forEachLink(ShadingNodeInstance& node, F&& f) {
  const ShadingNodeType& type = *node.type;
  auto visit = [&](int32_t i) {
    const ShadingNodeParamTemplate& t = type.paramTemplates[i];
    // A sub-graph parameter holds a graph pointer instead of a link, so it must not reach the
    // callback.
    if (t.isSubGraph) return;
    ShadingNodeParamValue& v = node.params[i];
    if (ShadingCode::isTexture(t.typeCode)) {
      f(v.link, v);
    } else if (ShadingCode::isTextureList(t.typeCode)) {
      // The callback gets each element's link by reference, so it can rewrite it, but the value it
      // receives belongs to the whole list.
      for (int32_t k = 0; k < v.count; ++k) f(v.links()[k].link, v);
    }
  };
  // linkParams is filled at registration with just the parameters that visit would accept. A type
  // without it gets the full scan, with the same result.
  if (type.linkParams) {
    for (int32_t j = 0; j < type.linkParamCount; ++j) visit(type.linkParams[j]);
  } else {
    for (int32_t i = 0; i < type.paramCount; ++i) visit(i);
  }
}

// A negative size counts as zero, so it can't lower the sum of held slots in the need pass.
int32_t widthOf(const ShadingNodeInstance& node) {
  return node.resultSize > 0 ? node.resultSize : 0;
}

}  // namespace

// The evaluation order's working state, flat: for node k its distinct node
// inputs data[begin[k], end[k]), in order of first link and later by need, the
// count of its distinct consumers, its need and whether it was visited.
struct ShadingGraph::Working {
  // A lastConsumer or need of -1 means none yet. remaining starts as a copy of consumers and is
  // counted down while slots are assigned.
  std::vector<int32_t> begin, end, data, consumers, lastConsumer, need, remaining;
  std::vector<uint8_t> visited;
  std::vector<NeedPair> pairs, roots;

  const int32_t* inputsBegin(int32_t k) const { return data.data() + begin[k]; }
  const int32_t* inputsEnd(int32_t k) const { return data.data() + end[k]; }
};

void ShadingGraph::log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  logMessageV(globalLogHandler(), format, args);
  va_end(args);
}

void ShadingGraph::repairLinks() {
  // Packing gives every texture value a node or a constant; whatever still names no
  // node or constant of this graph would be read out of bounds.
  int32_t n = nodes_.count();
  for (ShadingNodeInstance* node : nodes_) {
    forEachLink(*node, [&](int32_t& link, ShadingNodeParamValue& v) {
      // A link of zero or more is a node index, while a negative one names a constant.
      bool valid = link >= 0 ? link < n : constantOf(link) != nullptr;
      if (valid) return;
      link = addAColorConstant(0, 0, 0, 0);
      v.isSet = 0;
    });
  }
}

void ShadingGraph::removeIdentities() {
  int32_t n = nodes_.count();
  for (int32_t k = 0; k < n; ++k) {
    ShadingNodeInstance& node = *nodes_[k];
    if (!node.type->isIdentity) continue;
    // The callback names the parameter it passes through. An index left at -1, out of range or not
    // naming a texture parameter keeps the node as it is.
    int32_t pass = -1;
    if (!node.type->isIdentity(this, &node, node.params, node.outputId, &pass)) continue;
    if (pass < 0 || pass >= node.type->paramCount || !ShadingCode::isTexture(node.type->paramTemplates[pass].typeCode))
      continue;
    int32_t b = node.params[pass].link;
    bool bIsNode = b >= 0 && b < n;
    // A node fed by itself has nothing to be replaced with, and a root fed by a constant must stay
    // because a root has to be a node that can be evaluated.
    if (b == k || (node.isRoot && !bIsNode)) continue;
    // The node keeps its place in nodes_ so that indices stay valid; only the alias marks it as
    // dropped.
    aliases_[k] = b;
    if (node.isRoot && bIsNode) nodes_[b]->isRoot = 1;
    for (int32_t m = 0; m < n; ++m) {
      if (m == k) continue;
      // Later rewrites also catch links made by earlier ones. If 5 passes 3 and then 3 passes 1, a
      // consumer of 5 is moved to 3 and then to 1, while aliases_[5] still says 3; assignSlots
      // therefore follows the chain.
      forEachLink(*nodes_[m], [&](int32_t& link, ShadingNodeParamValue&) {
        if (link == k) link = b;
      });
    }
  }
}

// The need pass, the evaluation order, the slots and the types' completion; true
// with a cycle.
bool ShadingGraph::orderNodes() {
  int32_t n = nodes_.count();
  // The working state of the thread's previous graph, its storage reused: a graph
  // of a few nodes would otherwise allocate a dozen times just to be ordered.
  static thread_local Working spare;
  static thread_local bool spareTaken = false;
  Working own;
  // A call nested on the same thread finds the spare state taken and works on its own, so it can't
  // overwrite the vectors of the outer call.
  Working& w = spareTaken ? own : spare;
  struct Taken {
    bool& flag;
    bool was;
    ~Taken() { flag = was; }
  } taken{spareTaken, spareTaken};
  // Set only after the guard has stored the former value. The guard puts that value back on every
  // way out, exceptions included.
  spareTaken = true;
  w.begin.assign(n, 0);
  w.end.assign(n, 0);
  w.data.clear();
  w.data.reserve(static_cast<size_t>(2 * n));
  w.consumers.assign(n, 0);
  w.lastConsumer.assign(n, -1);
  w.need.assign(n, -1);
  w.visited.assign(n, 0);
  for (int32_t k = 0; k < n; ++k) {
    int32_t first = static_cast<int32_t>(w.data.size());
    w.begin[k] = first;
    // An aliased node is not evaluated. Counting it as a consumer would keep its inputs from ever
    // reaching zero remaining consumers, and their slots would stay occupied.
    if (aliases_[k] == kNoAlias) {
      forEachLink(*nodes_[k], [&](int32_t& link, ShadingNodeParamValue&) {
        if (link < 0) return;
        // A node that reads node 4 through two parameters counts as one consumer of it, because
        // assignSlots also counts each distinct input down once per consumer.
        if (w.lastConsumer[link] != k) {
          w.lastConsumer[link] = k;
          ++w.consumers[link];
        }
        for (size_t j = static_cast<size_t>(first); j < w.data.size(); ++j)
          if (w.data[j] == link) return;
        w.data.push_back(link);
      });
    }
    w.end[k] = static_cast<int32_t>(w.data.size());
  }

  bool cycle = buildCycle();
  auto sortInputs = [&](int32_t k) {
    int32_t* in = w.data.data() + w.begin[k];
    int32_t count = w.end[k] - w.begin[k];
    w.pairs.resize(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) w.pairs[j] = {in[j], w.need[in[j]]};
    sortByNeed(w.pairs.data(), count);
    for (int32_t j = 0; j < count; ++j) in[j] = w.pairs[j].node;
  };
  auto needPass = [&](auto& self, int32_t k) -> void {
    if (w.visited[k]) {
      // Needs are set only when a node is finished, so a visited node still at -1 lies on the
      // current path and the link closes a cycle. With 2 reading 3 and 3 reading 2, the walk from
      // 2 comes back to 2 before its need is known.
      if (w.need[k] == -1) cycle = true;
      return;
    }
    w.visited[k] = 1;
    for (int32_t j = w.begin[k]; j < w.end[k]; ++j) {
      self(self, w.data[j]);
      if (cycle) return;
    }
    // Sorting has to wait until the loop above has given each input its need. The order stored
    // here is also the one in which the evaluation walk visits the inputs.
    sortInputs(k);
    // Each input is computed while the results before it are held. Take A with need 8 and width 4,
    // and B with need 4 and width 4: A first gives max(8, 4 + 4) = 8, whereas B first would give 4
    // + 8 = 12. That is why the largest need goes first.
    int32_t held = 0, need = 0;
    for (const int32_t* i = w.inputsBegin(k); i != w.inputsEnd(k); ++i) {
      need = std::max(need, held + w.need[*i]);
      held += widthOf(*nodes_[*i]);
    }
    w.need[k] = std::max(need, held);
  };
  // Nodes that no root reaches are walked too, so a cycle among them is also found.
  for (int32_t k = 0; k < n && !cycle; ++k)
    if (aliases_[k] == kNoAlias) needPass(needPass, k);

  // With a cycle the order stays empty, no slots are assigned and the types' completion is not
  // run.
  evalOrder_.setCount(0);
  if (!cycle) {
    std::fill(w.visited.begin(), w.visited.end(), 0);
    w.roots.clear();
    for (int32_t k = 0; k < n; ++k)
      if (nodes_[k]->isRoot && aliases_[k] == kNoAlias) w.roots.push_back({k, w.need[k]});
    sortByNeed(w.roots.data(), static_cast<int32_t>(w.roots.size()));
    evalOrder_.reserve(n);
    // A node is appended after its inputs, and only once however many consumers it has. Nodes that
    // no root reaches never enter the order.
    auto visit = [&](auto& self, int32_t k) -> void {
      if (w.visited[k]) return;
      w.visited[k] = 1;
      for (int32_t j = w.begin[k]; j < w.end[k]; ++j) self(self, w.data[j]);
      evalOrder_.append(k);
    };
    for (const NeedPair& r : w.roots) visit(visit, r.node);
    assignSlots(w);
    // The completion callbacks run once the slots are assigned, and a node's inputs are completed
    // before the node itself.
    for (int32_t k : evalOrder_) {
      ShadingNodeInstance& node = *nodes_[k];
      if (node.type->initAdditionalParams) node.type->initAdditionalParams(this, node.params, node.outputId);
    }
  }
  return cycle;
}

void ShadingGraph::finalize(const char* name) {
  if (finalized_) return;
  // Set before the early return below, so an empty graph counts as finalised as well; serialize
  // then refuses it for having no nodes.
  finalized_ = true;
  const char* text = name ? name : "";
  size_t length = std::strlen(text);
  name_.setCount(static_cast<int32_t>(length + 1));
  std::memcpy(name_.items(), text, length + 1);
  int32_t n = nodes_.count();
  if (n == 0) return;

  // Repair comes first because the later steps index nodes_ with the links. Identities go before
  // the ordering, so that consumers and needs are counted on the rewritten links.
  repairLinks();
  aliases_.setCount(n);
  for (int32_t k = 0; k < n; ++k) aliases_[k] = kNoAlias;
  removeIdentities();

  hasCycle_ = orderNodes();

  int32_t rootCount = 0;
  const ShadingNodeInstance* onlyRoot = nullptr;
  for (ShadingNodeInstance* node : nodes_)
    if (node->isRoot) ++rootCount, onlyRoot = node;
  callableAsSubGraph_ = rootCount == 1 && onlyRoot->slot == 0;

  int32_t deepest = 0;
  bool anyChild = false;
  for (auto it = subGraphs_.begin(); it != subGraphs_.end(); ++it) {
    std::string childName = std::string(name ? name : "") + " - " + it.key();
    it.value()->finalize(childName.c_str());
    // The children's needs are not added up: only the deepest counts. With 20 local slots and
    // children totalling 8 and 30, the result is 20 + max(18, 40) = 60.
    int32_t c = it.value()->totalSlots_ + 10;
    deepest = anyChild ? std::max(deepest, c) : c;
    anyChild = true;
  }
  totalSlots_ = localSlots_ + deepest;

  std::string unsupported;
  for (int32_t i = 0; i < unsupported_.count(); ++i) {
    if (i == 0) unsupported = "Unsupported : ";
    unsupported += unsupported_[i].text();
    unsupported += i + 1 < unsupported_.count() ? ", " : ". ";
  }
  // Counted while the nodes are still in the cache: an upload would otherwise walk
  // every graph's nodes twice, once to size the table and once to fill it.
  if (!hasCycle_ && !doesNotFit_) bodyWords_ = bodyWordCount();
  log("Shading graph finalize : %2d nodes (%2d to eval), %2d slots. %s%s%sName: %s.", n, evalOrder_.count(),
      localSlots_, unsupported.c_str(), hasCycle_ ? "Cycle detected. " : "",
      doesNotFit_ ? "Can't fit in local results, won't use. " : "", name ? name : "unknown");
  // A child needs no block of its own, since its words are part of the block of the outermost
  // graph.
  if (!parent_) prebuild();
}

void ShadingGraph::assignSlots(Working& w) {
  uint8_t used[kMaxSlots] = {};
  int32_t n = nodes_.count();
  auto& remaining = w.remaining;
  remaining.resize(static_cast<size_t>(n));
  std::copy(w.consumers.begin(), w.consumers.end(), remaining.begin());
  for (int32_t k : evalOrder_) {
    ShadingNodeInstance& node = *nodes_[k];
    // Inputs are released before the node's own slots are sought, so a result may take over the
    // place of an input read here for the last time. If A has width 4 at slot 0 and B is its only
    // consumer, B gets slot 0 too. Roots keep their slots to the end.
    for (const int32_t* in = w.inputsBegin(k); in != w.inputsEnd(k); ++in) {
      int32_t i = *in;
      ShadingNodeInstance& input = *nodes_[i];
      if (--remaining[i] == 0 && !input.isRoot && input.resultSize > 0 && input.slot >= 0)
        std::memset(used + input.slot, 0, static_cast<size_t>(input.resultSize));
    }
    int32_t len = node.resultSize;
    if (len > kMaxSlots) {
      // Stopping here leaves later nodes without slots, which is harmless because serialize
      // refuses a graph marked this way.
      doesNotFit_ = true;
      break;
    }
    // A node without a result occupies nothing but still gets a valid slot number.
    if (len <= 0) {
      node.slot = 0;
      continue;
    }
    int32_t at = -1;
    // First fit, with jumps. When slots 0, 1 and 3 are used and two are wanted, the search tries
    // 0, 1 and 2, finds a run of one at 2, skips 3 and settles on 4.
    for (int32_t j = 0; j + len <= kMaxSlots && at < 0; ++j) {
      int32_t run = 0;
      while (run < len && !used[j + run]) ++run;
      if (run == len) at = j;
      else j += run;  // no start inside a used run can fit
    }
    if (at < 0) {
      doesNotFit_ = true;
      break;
    }
    std::memset(used + at, 1, static_cast<size_t>(len));
    node.slot = at;
    // This records the highest slot ever reached and doesn't drop when slots are released.
    localSlots_ = std::max(localSlots_, at + len);
  }
  if (localSlots_ > kMaxSlots) doesNotFit_ = true;
  for (int32_t k = 0; k < n; ++k) {
    if (aliases_[k] == kNoAlias) continue;
    int32_t v = aliases_[k];
    // Follows the aliases to the node that is really evaluated, so with 5 to 3 to 1 node 5 reports
    // the slot of node 1. The step count bounds the walk, and a chain that ends in a constant
    // leaves the slot alone.
    for (int32_t steps = 0; v >= 0 && v < n && aliases_[v] != kNoAlias && steps < n; ++steps) v = aliases_[v];
    if (v >= 0 && v < n && aliases_[v] == kNoAlias) nodes_[k]->slot = nodes_[v]->slot;
  }
}

namespace {

// Set while finalisation serialises a graph ahead of its upload: the lines are
// logged by the upload, and the words holding sub-graph offsets are noted.
struct Prebuilding {
  ZE::Table<int32_t, -1>* fixups = nullptr;
};
thread_local Prebuilding prebuilding;

}  // namespace

bool ShadingGraph::serialize(ShadingWords& words, bool asSubGraph) {
  if (hasCycle_ || doesNotFit_ || nodes_.count() == 0) return false;
  // Children are written before their parent because the parent's records contain their offsets. A
  // child that can't be serialised keeps -1, which is then what the parent's record holds.
  for (auto it = subGraphs_.begin(); it != subGraphs_.end(); ++it) {
    ShadingGraph* child = it.value();
    child->serializedOffset_ = -1;
    if (child->finalized_) child->serialize(words, true);
  }
  serializedOffset_ = words.count();
  // These two words and the closing -1 are the three that serializedWordCount adds for a
  // sub-graph; an outermost graph has only the closing one.
  if (asSubGraph) {
    words.append(0);
    words.append(2);
  }
  for (int32_t k : evalOrder_) serializeNode(*nodes_[k], words);
  words.append(-1);
  // Measured from this graph's own start, so the children written before it are not included.
  ownWords_ = words.count() - serializedOffset_;
  if (!prebuilding.fixups) logSerialized();
  return true;
}

void ShadingGraph::logSerialized() const {
  const char* shown = name()[0] ? name() : "unknown";
  log("(%s) Serialized shading graph size : %d bytes", shown, 4 * ownWords_);
}

void ShadingGraph::prebuild() {
  static thread_local ShadingWords words;
  static thread_local ZE::Table<int32_t, -1> fixups;
  words.setCount(0);
  fixups.setCount(0);
  prebuilding.fixups = &fixups;
  bool made;
  try {
    made = serialize(words, false);
  } catch (...) {
    // The pointer must be cleared on this path as well, or a later serialize on this thread would
    // go on recording offsets and leave out its log lines.
    prebuilding.fixups = nullptr;
    throw;
  }
  prebuilding.fixups = nullptr;
  // The offsets found are counted from the block's start; the graphs keep them and
  // take their real ones from each upload.
  auto keep = [](auto& self, ShadingGraph* g) -> void {
    g->blockOffset_ = g->serializedOffset_;
    g->serializedOffset_ = -1;
    for (auto it = g->subGraphs_.begin(); it != g->subGraphs_.end(); ++it) self(self, it.value());
  };
  // Done even when nothing was made, so that no graph keeps an offset into the scratch words.
  keep(keep, this);
  // Without a block, appendSerialized falls back to serialize.
  if (!made) return;
  block_.setCount(words.count());
  std::memcpy(block_.items(), words.items(), sizeof(int32_t) * static_cast<size_t>(words.count()));
  blockFixups_.setCount(fixups.count());
  if (fixups.count())
    std::memcpy(blockFixups_.items(), fixups.items(), sizeof(int32_t) * static_cast<size_t>(fixups.count()));
  hasBlock_ = true;
}

bool ShadingGraph::appendSerialized(ShadingWords& words) {
  if (!hasBlock_) return serialize(words, false);
  int32_t base = words.count();
  words.setCount(base + block_.count());
  int32_t* at = &words[base];
  std::memcpy(at, block_.items(), sizeof(int32_t) * static_cast<size_t>(block_.count()));
  // Only the noted words move. With 100 words already in the table, a child offset of 0 at word 7
  // of the block becomes 100 at word 107. Offsets of -1 were never noted and stay -1.
  for (int32_t f : blockFixups_) at[f] += base;
  // Offsets and log lines as serialize gives them: sub-graphs first, in map order.
  auto place = [base](auto& self, ShadingGraph* g) -> void {
    for (auto it = g->subGraphs_.begin(); it != g->subGraphs_.end(); ++it) {
      ShadingGraph* child = it.value();
      child->serializedOffset_ = -1;
      // A child that was not written into the block has no block offset and keeps -1, as it would
      // after serialize.
      if (child->blockOffset_ >= 0) self(self, child);
    }
    g->serializedOffset_ = base + g->blockOffset_;
    g->logSerialized();
  };
  place(place, this);
  return true;
}

namespace {

// The words of the node's record; with the blocks given, where each list's link
// bits and elements start.
int32_t recordWords(const ShadingNodeInstance& node, int32_t* bitBlock = nullptr, int32_t* dataBlock = nullptr) {
  const ShadingNodeType& type = *node.type;
  int32_t size = type.staticSize;
  if (!type.hasListParams) return size;
  for (int32_t i = 0; i < type.paramCount; ++i) {
    int32_t code = type.paramTemplates[i].typeCode;
    if (!ShadingCode::isList(code)) continue;
    // List data follows the fixed part in parameter order. With a staticSize of 20 and 33 linkable
    // elements, the link bits take (33 + 31) / 32 = 2 words at 20 and the elements start at 22.
    int32_t count = node.params[i].count > 0 ? node.params[i].count : 0;
    if (ShadingCode::isTextureList(code)) {
      if (bitBlock) bitBlock[i] = size;
      size += (count + 31) / 32;
    }
    if (dataBlock) dataBlock[i] = size;
    size += shadingValueElementSize(code) / 4 * count;
  }
  return size;
}

}  // namespace

int64_t ShadingGraph::bodyWordCount() const {
  int64_t n = 0;
  for (auto it = subGraphs_.begin(); it != subGraphs_.end(); ++it)
    if (it.value()->finalized_) n += it.value()->serializedWordCount(true);
  for (int32_t k : evalOrder_) n += recordWords(*nodes_[k]);
  return n;
}

int32_t ShadingGraph::serializedWordCount(bool asSubGraph) const {
  // The same test as in serialize, so a graph that would write nothing adds nothing to the
  // expected table size.
  if (hasCycle_ || doesNotFit_ || nodes_.count() == 0) return 0;
  int64_t n = bodyWords_ >= 0 ? bodyWords_ : bodyWordCount();
  n += asSubGraph ? 3 : 1;
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

void ShadingGraph::serializeNode(const ShadingNodeInstance& node, ShadingWords& words) const {
  const ShadingNodeType& type = *node.type;
  // Most types have few parameters: their blocks stay on the stack.
  int32_t stackBlocks[2 * 64];  // only the lists' entries are written and read
  std::vector<int32_t> heapBlocks;
  int32_t* bitBlock = stackBlocks;
  if (type.paramCount > 64) {
    heapBlocks.assign(2 * static_cast<size_t>(type.paramCount), 0);
    bitBlock = heapBlocks.data();
  }
  int32_t* dataBlock = bitBlock + (type.paramCount > 64 ? type.paramCount : 64);
  int32_t size = recordWords(node, bitBlock, dataBlock);
  int32_t start = words.count();
  words.setCount(start + size);
  // The pointer stays valid only as long as words doesn't grow, so nothing may be appended to it
  // while the record is being filled.
  int32_t* r = &words[start];
  // Flag and link bits are set with |=, and values that are not written have to read as zero.
  std::memset(r, 0, sizeof(int32_t) * static_cast<size_t>(size));
  auto setFloat = [&](int32_t at, float f) { std::memcpy(&r[at], &f, 4); };
  auto copyConstant = [&](int32_t at, int32_t link, int32_t n) {
    if (const ShadingConstant* c = constantOf(link)) std::memcpy(&r[at], c->v, sizeof(float) * static_cast<size_t>(n));
  };
  auto slotOf = [&](int32_t link) { return link < nodes_.count() ? nodes_[link]->slot : -1; };
  auto subGraphOffset = [](const ShadingGraph* g) {
    // A graph that can't be called as a sub-graph is written as -1, even when it has been
    // serialised itself.
    return g && g->callableAsSubGraph_ ? g->serializedOffset_ : -1;
  };
  auto noteOffset = [&](int32_t at) {
    // Positions are counted from the start of words, which is empty when prebuild begins, so they
    // are also positions in the block. An offset of -1 must not be shifted later and is left out.
    if (prebuilding.fixups && r[at] >= 0) prebuilding.fixups->append(start + at);
  };

  r[0] = type.typeId;
  r[1] = size;
  r[2] = node.slot;
  if (type.outputCount > 1) r[3] = node.outputId;
  if (type.outputCount > 1 && type.outputsDifferInWidth) r[4] = node.resultSize;
  if (type.hasSubGraphParams) r[5] = localSlots_;

  for (int32_t i = 0; i < type.paramCount; ++i) {
    const ShadingNodeParamTemplate& t = type.paramTemplates[i];
    const ShadingNodeParamValue& v = node.params[i];
    int32_t w = t.valueOffset;
    // Word 0 holds the type id, so a flag word of 0 can stand for a parameter without a set flag.
    if (t.isSetFlagWord > 0 && v.isSet) r[t.isSetFlagWord] |= t.isSetFlagMask;
    switch (t.typeCode) {
      case ShadingCode::Int:
        r[w] = v.asInt();
        break;
      case ShadingCode::Float:
        setFloat(w, v.asFloat());
        break;
      case ShadingCode::Bool:
        r[w] = v.asBool() ? 1 : 0;
        break;
      case ShadingCode::Color:
      case ShadingCode::Vector:
        for (int c = 0; c < 3; ++c) setFloat(w + c, v.components()[c]);
        break;
      case ShadingCode::AColor:
        for (int c = 0; c < 4; ++c) setFloat(w + c, v.components()[c]);
        break;
      case ShadingCode::Matrix:
      case ShadingCode::Transform: {
        const float* s = v.matrix();
        // The 3x3 part is transposed: s[3], at column 1 and row 0, lands at w + 1. A missing
        // matrix is written as zeros.
        for (int row = 0; row < 3; ++row)
          for (int col = 0; col < 3; ++col) setFloat(w + 3 * row + col, s ? s[3 * col + row] : 0.0f);
        if (t.typeCode == ShadingCode::Transform)
          for (int c = 0; c < 3; ++c) setFloat(w + 9 + c, s ? s[9 + c] : 0.0f);
        break;
      }
      case ShadingCode::TexFloat:
      case ShadingCode::TexVector:
      case ShadingCode::TexAColor:
        if (t.isSubGraph) {
          r[w] = subGraphOffset(v.value.subGraph);
          noteOffset(w);
        } else if (v.link >= 0) {
          r[w] = slotOf(v.link);
          // A slot and a constant share the same word, and this bit tells which of the two it
          // holds.
          r[t.linkFlagWord] |= t.linkFlagMask;
        } else {
          copyConstant(w, v.link, t.typeCode == ShadingCode::TexFloat ? 1 : t.typeCode == ShadingCode::TexVector ? 3 : 4);
        }
        break;
      case ShadingCode::ArrInt:
      case ShadingCode::ArrFloat:
      case ShadingCode::ArrColor:
      case ShadingCode::ArrVector: {
        int32_t count = v.count > 0 ? v.count : 0;
        r[w] = count;
        // The offset counts from the start of the record, so it stays right wherever the record
        // ends up in the table.
        r[w + 1] = dataBlock[i];
        if (count && v.value.array)
          std::memcpy(&r[dataBlock[i]], v.value.array,
                      static_cast<size_t>(count) * static_cast<size_t>(shadingValueElementSize(t.typeCode)));
        break;
      }
      case ShadingCode::ArrTexFloat:
      case ShadingCode::ArrTexAColor: {
        int32_t count = v.count > 0 ? v.count : 0;
        int32_t step = t.typeCode == ShadingCode::ArrTexFloat ? 1 : 4;
        r[w] = count;
        r[w + 1] = dataBlock[i];
        r[w + 2] = bitBlock[i];
        for (int32_t k = 0; k < count; ++k) {
          const ShadingLinkElement& e = v.links()[k];
          int32_t at = dataBlock[i] + k * step;
          if (t.isSubGraph) {
            r[at] = subGraphOffset(e.subGraph);
            noteOffset(at);
          } else if (e.link >= 0) {
            r[at] = slotOf(e.link);
            // One bit per element marks a slot instead of a constant; element 35 sets bit 3 of the
            // second word.
            r[bitBlock[i] + k / 32] |= int32_t(1u << (k % 32));
          } else {
            copyConstant(at, e.link, step);
          }
        }
        break;
      }
      default:
        break;
    }
  }
}
