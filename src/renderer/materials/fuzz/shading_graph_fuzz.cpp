// Texture networks written from the input as scene text over the descriptor
// library: instances of registered, pass-through and unknown texture types whose
// parameters link to any instance (themselves and later ones too, so cycles),
// name outputs that may not exist and hold lists of links. Each network is built
// (sometimes as three bump copies), finalised and serialised; no input may crash,
// write a record whose size word leaves the table, or name a result slot at or
// beyond its graph's totalSlots.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The plug-in headers come before the Direct3D ones, whose COM definitions make
// `interface` a macro.
#include "renderer/materials/testing/graph_bed.h"

#include "foundation/exception_msg.h"
#include "foundation/log.h"
#include "zeth/parameters.h"

namespace {

// Turns fuzzer bytes into a scene of linked textures, builds graphs from it and verifies the
// serialised words. Input hands out the bytes to sceneOf and value, which write the text, and then
// to the entry point, which picks the root textures and how they are built. Past the end of the
// data it returns zeros, so short inputs still give complete scenes. After a graph is serialised,
// check walks its records, and a broken rule ends in fail, which aborts. One Bed serves the whole
// process, so its graph manager has to be cleared after an input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u16() { return uint32_t(byte()) << 8 | byte(); }
  bool done() const { return at_ >= size_; }
  std::string number() {
    uint8_t kind = byte();
    // About nine numbers in ten are eighths from -16 to 15.875; a byte read as -12 becomes -1.5.
    // The others come from the table, which includes both zeros, very large and very small
    // magnitudes and the first integers outside the int32 range on either side.
    if (kind < 230) return std::to_string(static_cast<int8_t>(byte()) / 8.0);
    static const char* const odd[] = {"0", "-0", "1e30", "-1e30", "1e-30", "2147483648", "-2147483649", "1000000"};
    return odd[byte() % 8];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Aborting is what makes the fuzzer record the input as a failure. In the calls about table length
// the first number is a word count rather than a position.
[[noreturn]] void fail(const char* what, int32_t at, int32_t value) {
  std::fprintf(stderr, "shading graph fuzz: %s (word %d, value %d)\n", what, at, value);
  std::abort();
}

// Holds what is costly to build: the descriptors, the graph manager and the list of type names
// that scenes draw from.
struct Bed {
  GraphBed graphs{PROSKET_SHELLDESCS_LIB};
  // Plug-in texture types that have a descriptor: every registered one, every
  // pass-through one, and a few more.
  std::vector<std::string> types;
  Bed() {
    auto add = [&](const char* name) {
      // sceneOf uses the descriptor of a drawn type without testing it for null, so a name without
      // one must not get into the list.
      if (!name || !descOf(name)) return;
      // Names can occur in more than one source. Keeping one copy avoids drawing those types more
      // often than the rest.
      for (const std::string& t : types)
        if (t == name) return;
      types.push_back(name);
    };
    ShadingGraphManager& m = graphs.manager();
    for (int32_t i = 0; i < m.nodeTypeCount(); ++i) add(m.nodeType(i)->name);
    for (int i = 0; i < kTexturePassThroughEntryCount; ++i) add(kTexturePassThroughEntries[i].typeName);
    for (const char* extra : {"BitmapBuffer", "TexCustomBitmap", "TexMulti", "TexUserColor"}) add(extra);
  }
  const ZUtils::ZethParameterListDesc* descOf(const std::string& type) {
    // The cast gives null for an unknown type as well as for a descriptor of another class, and
    // both end as a null result.
    auto* desc = dynamic_cast<ZUtils::ZethPluginDesc*>(graphs.plugins()->findPluginDesc(type.c_str()));
    return desc ? desc->paramListDesc : nullptr;
  }
};

Bed& bed() {
  // Allocated once and not deleted, so no destructor runs at process exit.
  static Bed* b = [] {
    // Nothing is logged while fuzzing: the lines cost more than the graphs.
    globalLogHandler() = {nullptr, nullptr};
    return new Bed;
  }();
  return *b;
}

const char* const kOutputs[] = {"red", "green", "alpha", "sum", "result_a", "blend_output", "out_intensity",
                                "color", "uvw", "no_such_output"};

std::string value(const ZUtils::ZethParameterDef& def, Input& in, int count, bool element) {
  using namespace ZUtils;
  // Picks among the instances of the scene, including the one being written. The count is at least
  // 1, so the remainder is defined. One reference in three on average also names an output.
  auto ref = [&]() -> std::string {
    std::string r = "t" + std::to_string(in.byte() % count);
    if (in.byte() % 3 == 0) r += std::string("::") + kOutputs[in.byte() % std::size(kOutputs)];
    return r;
  };
  auto triple = [&](const char* kind) { return std::string(kind) + "(" + in.number() + ", " + in.number() + ", " + in.number() + ")"; };
  // Read before the type is known, so it uses up a byte even where it has no effect. For texture
  // parameters, 0 to 2 give a link and 3 gives a constant.
  uint8_t choice = in.byte() % 4;
  if (!element && def.isList()) {
    // Up to 39 elements: enough to pass 32, where the link bits of a texture list need a second
    // word.
    int n = in.byte() % 40;
    std::string kind = "List";
    if (def.type == paramFloat) kind = "ListFloat";
    else if (def.type == paramInt) kind = "ListInt";
    else if (def.type == paramVector) kind = "ListVector";
    else if (def.type == paramColor) kind = "ListColor";
    std::string s = kind + "(";
    // Passing true for element keeps the recursion to one level; otherwise an element of a list
    // parameter would open another list.
    for (int i = 0; i < n; ++i) s += (i ? ", " : "") + value(def, in, count, true);
    return s + ")";
  }
  switch (def.type) {
    case paramInt:
    case paramBool:
      // The remainder keeps the sign, giving -7 to 7: a byte read as -13 becomes -5. Booleans get
      // the same range, so values other than 0 and 1 occur.
      return std::to_string(static_cast<int8_t>(in.byte()) % 8);
    case paramFloat:
    case paramDouble:
      return in.number();
    case paramVector:
      return triple("Vector");
    case paramColor:
      return triple("Color");
    case paramAColor:
      return "AColor(" + in.number() + ", " + in.number() + ", " + in.number() + ", " + in.number() + ")";
    case paramPlugin:
      return ref();
    case paramTexture:
      return choice < 3 ? ref() : "AColor(" + in.number() + ", " + in.number() + ", " + in.number() + ", 1)";
    case paramTextureFloat:
    case paramTextureInt:
      return choice < 3 ? ref() : in.number();
    case paramTextureVector:
      return choice < 3 ? ref() : triple("Vector");
    case paramList:
      return choice < 3 ? ref() : in.number();
    default:
      return ref();
  }
}

// The scene text and the instances' type names.
std::string sceneOf(Input& in, Bed& b, std::vector<std::string>& typeOf) {
  // Between 1 and 12 instances. Zero would break the remainders taken over the count here and in
  // the entry point.
  int count = 1 + in.byte() % 12;
  std::string text;
  for (int i = 0; i < count; ++i) {
    const std::string& type = b.types[in.u16() % b.types.size()];
    typeOf.push_back(type);
    const ZUtils::ZethParameterListDesc* desc = b.descOf(type);
    text += type + " t" + std::to_string(i) + " {\n";
    int params = desc->getNumParams();
    // Up to nine draws. The skip below still uses up a draw, so the loop ends even if no parameter
    // fits, and one parameter may be assigned twice.
    for (int k = in.byte() % 10; k > 0 && params > 0; --k) {
      const ZUtils::ZethParameterDef* def = desc->getParamDef(in.u16() % params);
      // Outputs cannot be assigned, and value has no text form for strings, matrices and
      // transforms.
      if (!def || def->isOutput || def->type == ZUtils::paramString || def->type == ZUtils::paramMatrix ||
          def->type == ZUtils::paramTransform || def->type == ZUtils::paramTextureMatrix ||
          def->type == ZUtils::paramTextureTransform)
        continue;
      text += "  " + std::string(def->name.c_str()) + " = " + value(*def, in, count, false) + ";\n";
    }
    text += "}\n";
  }
  return text;
}

// Walks one graph's records: sizes inside the table, the slot of every node and of
// every node link below totalSlots, sub-graph calls at a lead-in.
void check(const ShadingGraph& g, const ShadingWords& w, bool asSubGraph, ShadingGraphManager& m) {
  int32_t end = w.count();
  int32_t at = g.serializedOffset();
  if (at < 0 || at >= end) fail("graph offset outside the table", at, end);
  // A sub-graph begins with the two words 0 and 2, and calls point at them. They are stepped over
  // here because the record loop would reject a size of 2, its minimum being 3.
  if (asSubGraph) {
    if (at + 2 > end || w[at] != 0 || w[at + 1] != 2) fail("no lead-in", at, w[at]);
    at += 2;
  }
  int32_t records = 0;
  auto slotOk = [&](int32_t s) { return s >= 0 && s < g.totalSlots(); };
  while (at < end && w[at] != -1) {
    int32_t id = w[at];
    // Type id, size and slot must lie inside the table before they are read.
    if (at + 3 > end) fail("record header past the end", at, end);
    int32_t size = w[at + 1];
    // The lower bound also makes the walk advance, as a size of 0 would loop forever. Comparing
    // with end - at avoids a sum that could overflow.
    if (size < 3 || size > end - at) fail("record size outside the table", at, size);
    if (id < 0 || id >= m.nodeTypeCount()) fail("unknown node type", at, id);
    const ShadingNodeType& type = *m.nodeType(id);
    // The parameter words are read at fixed offsets inside the static part, so a record shorter
    // than that cannot be examined.
    if (type.typeId != id || size < type.staticSize) fail("record of another type", at, size);
    const int32_t* r = &w[at];
    if (!slotOk(r[2])) fail("slot at or beyond totalSlots", at + 2, r[2]);
    for (int32_t i = 0; i < type.paramCount; ++i) {
      const ShadingNodeParamTemplate& t = type.paramTemplates[i];
      int32_t v = t.valueOffset;
      if (ShadingCode::isTexture(t.typeCode)) {
        if (t.isSubGraph) {
          int32_t call = r[v];
          // A call holds -1 for none or a position counted from the start of the table, unlike
          // list offsets, which count from the start of their record.
          if (call != -1 && (call < 0 || call + 2 > end || w[call] != 0 || w[call + 1] != 2))
            fail("sub-graph call without a lead-in", at + v, call);
        } else if (r[t.linkFlagWord] & t.linkFlagMask) {
          // The word is a slot when its link flag is set; without the flag it is left unchecked.
          if (!slotOk(r[v])) fail("linked slot at or beyond totalSlots", at + v, r[v]);
        }
      } else if (ShadingCode::isList(t.typeCode)) {
        int32_t n = r[v], data = r[v + 1];
        int32_t elem = shadingValueElementSize(t.typeCode) / 4;
        // The 64-bit sum keeps a large count from wrapping round and passing. Elements must also
        // start after the static part, or they would overlap the parameter words.
        if (n < 0 || data < type.staticSize || int64_t(data) + int64_t(n) * elem > size)
          fail("list outside its record", at + v, n);
        if (ShadingCode::isTextureList(t.typeCode)) {
          int32_t bitsAt = r[v + 2];
          // One bit per element, rounded up to whole words: 32 elements need one word and 33 need
          // two.
          if (bitsAt < type.staticSize || bitsAt + (n + 31) / 32 > size) fail("link bits outside the record", at + v + 2, bitsAt);
          for (int32_t k = 0; k < n; ++k) {
            int32_t e = r[data + k * elem];
            if (t.isSubGraph) {
              if (e != -1 && (e < 0 || e + 2 > end || w[e] != 0 || w[e + 1] != 2))
                fail("listed sub-graph call without a lead-in", at + data + k * elem, e);
            } else if (r[bitsAt + k / 32] & int32_t(1u << (k % 32))) {
              if (!slotOk(e)) fail("listed slot at or beyond totalSlots", at + data + k * elem, e);
            }
          }
        }
      }
    }
    at += size;
    ++records;
  }
  // The loop stops at the end word or on running out of table; this tells the two apart.
  if (at >= end) fail("graph without its end word", at, end);
  // The walk must meet as many records as the graph has nodes to evaluate, so a dropped or doubled
  // record shows up even if its neighbours are well formed.
  if (records != g.evalOrder().count()) fail("records other than the nodes to evaluate", at, records);
  g.forEachSubGraph([&](const char*, ShadingGraph* child) {
    // A negative offset means the child was not written, so there is nothing to walk.
    if (child->serializedOffset() >= 0) check(*child, w, true, m);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bed& b = bed();
  Input in(data, size);
  std::vector<std::string> typeOf;
  std::string text = sceneOf(in, b, typeOf);
  GraphBed& graphs = b.graphs;
  // The error count is ignored, since odd values and names are wanted and building goes on
  // regardless.
  graphs.parse(text);
  ShadingGraphManager& m = graphs.manager();
  try {
    int roots = 1 + in.byte() % 4;
    for (int k = 0; k < roots; ++k) {
      std::string name = "t" + std::to_string(in.byte() % typeOf.size());
      uint8_t how = in.byte();
      const char* output = how & 1 ? kOutputs[in.byte() % std::size(kOutputs)] : nullptr;
      // Gives 9, 10 or 11: how = 5 leads to 5 / 2 = 2, 2 % 3 = 2 and code 11. Bit 0 of the same
      // byte selects a named output and bit 3 the three bump copies.
      int32_t code = 9 + how / 2 % 3;
      ShadingGraph* g = m.createGraph();
      GraphBuildContext context;
      for (context.bumpMode = 0; context.bumpMode < (how & 8 ? 3 : 1); ++context.bumpMode)
        g->addMappedTexture(graphs.instance(name.c_str()), output, code, true, context);
      // Comes after the last copy has been added and before the words are counted and written.
      g->finalize(name.c_str());
      ShadingWords words;
      int32_t expected = g->serializedWordCount(false);
      bool written = g->serialize(words, false);
      // Tested before the result is looked at, so a refused graph must also have foreseen 0 words.
      if (words.count() != expected) fail("word count other than foreseen", words.count(), expected);
      if (written) {
        if (words.count() == 0 || words[words.count() - 1] != -1) fail("table without its end word", words.count(), 0);
        check(*g, words, false, m);
      } else if (words.count() != 0) {
        fail("refused graph left words", words.count(), 0);
      }
    }
    m.upload();
  } catch (const ZUtils::ExceptionMsg&) {
    // Out of memory is a clean refusal.
  }
  // Outside the try block, so graphs left by an exception are dropped too and the next input
  // starts with an empty manager.
  m.clear();
  return 0;
}
