// Feeds every node callback values drawn from the input: any int, any float
// (NaN and infinities included), lists of any short length, links to nodes,
// constants that exist or not, and unlinked values. No input may crash, convert
// a float out of range, or grow a table beyond its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/exception_msg.h"
#include "renderer/materials/node_test_fixture.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  float f32() {
    // Mostly small values that reach the callbacks' branches, sometimes any bits.
    uint8_t kind = byte();
    if (kind < 200) return static_cast<float>(static_cast<int8_t>(byte())) / 16.0f;
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  int32_t i32() {
    uint8_t kind = byte();
    return kind < 200 ? static_cast<int8_t>(byte()) : static_cast<int32_t>(u32());
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What a finalised node may hold at most: the Bezier table of 3 * 1000 * 50
// entries, the hole bitmap of 701 * 701 cells.
constexpr int32_t kLargestTable = 150000;

void fill(ShadingNodeParamValue& v, const ShadingNodeParamTemplate& t, Input& in, ShadingGraph& graph,
          ShadingGraph& child) {
  auto link = [&]() -> int32_t {
    switch (in.byte() % 4) {
      case 0:
        return kNotLinked;
      case 1:
        return in.byte() % 8;
      case 2:
        return -1 - static_cast<int32_t>(in.byte() % (graph.constantCount() + 2));
      default:
        return graph.addAColorConstant(in.f32(), in.f32(), in.f32(), in.f32());
    }
  };
  v.isSet = in.byte() & 1;
  int32_t n = in.byte() % 40;
  switch (t.typeCode) {
    case ShadingCode::Int:
      v.setInt(in.i32());
      break;
    case ShadingCode::Float:
      v.setFloat(in.f32());
      break;
    case ShadingCode::Bool:
      v.setBool(in.byte() & 1);
      break;
    case ShadingCode::Color:
    case ShadingCode::Vector:
    case ShadingCode::AColor:
      v.setComponents(in.f32(), in.f32(), in.f32(), in.f32());
      break;
    case ShadingCode::Matrix:
    case ShadingCode::Transform:
      for (int i = 0; i < (t.typeCode == ShadingCode::Matrix ? 9 : 12); ++i) v.matrix()[i] = in.f32();
      break;
    case ShadingCode::TexFloat:
    case ShadingCode::TexVector:
    case ShadingCode::TexAColor:
      v.link = link();
      if (t.isSubGraph) v.value.subGraph = in.byte() & 1 ? &child : nullptr;
      break;
    case ShadingCode::ArrInt:
    case ShadingCode::ArrFloat: {
      std::vector<int32_t> words(n);
      for (int32_t& w : words) {
        float f = in.f32();
        if (t.typeCode == ShadingCode::ArrInt)
          w = in.i32();
        else
          std::memcpy(&w, &f, 4);
      }
      v.assignElements(words.data(), n, 4);
      break;
    }
    case ShadingCode::ArrColor:
    case ShadingCode::ArrVector: {
      std::vector<ShadingTriple> triples(n);
      for (ShadingTriple& e : triples) e = {in.f32(), in.f32(), in.f32()};
      v.assignElements(triples.data(), n, sizeof(ShadingTriple));
      break;
    }
    default: {
      std::vector<ShadingLinkElement> links(n);
      for (ShadingLinkElement& e : links) e = {nullptr, link(), static_cast<uint8_t>(in.byte() & 1)};
      v.assignElements(links.data(), n, sizeof(ShadingLinkElement));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NodeBench* bench = new NodeBench;  // the registry, built once
  Input in(data, size);
  ShadingGraphManager& manager = bench->manager();
  const ShadingNodeType* type = manager.nodeType(in.byte() % manager.nodeTypeCount());
  if (!type->initAdditionalParams && !type->isIdentity) return 0;
  try {
    ShadingGraph graph(&manager);
    ShadingGraph child(&manager);
    ShadingNodeInstance node(&graph, type, 0);
    if (type->prepareParams) type->prepareParams(&graph, node.params);
    for (int32_t i = 0; i < type->paramCount; ++i)
      if (in.byte() & 3) fill(node.params[i], type->paramTemplates[i], in, graph, child);
    node.sourceIsBitmap = in.byte() & 1;
    int32_t outputId = static_cast<int32_t>(in.byte() % (type->outputCount + 1)) - 1;
    int32_t index = -1;
    if (type->isIdentity && type->isIdentity(&graph, &node, node.params, outputId, &index)) {
      if (index < 0 || index >= type->paramCount) std::abort();
    }
    int32_t constants = graph.constantCount();
    if (type->initAdditionalParams) type->initAdditionalParams(&graph, node.params, outputId);
    if (graph.constantCount() > constants + 1) std::abort();  // one shared constant at most
    for (int32_t i = 0; i < type->paramCount; ++i)
      if (node.params[i].count < 0 || node.params[i].count > kLargestTable) std::abort();
  } catch (const ZUtils::ExceptionMsg&) {
    // Only running out of memory throws.
  }
  return 0;
}
