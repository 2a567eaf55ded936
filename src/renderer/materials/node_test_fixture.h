#pragma once

// A registry without plug-ins, one graph, and nodes of any type by name, for the
// callback tests and the fuzzer.

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/shading_node_instance.h"

class NodeBench {
 public:
  NodeBench() { manager_.registerAllNodeTypes(); }

  // A node of that type as graph building creates it: initial values, then prepareParams.
  ShadingNodeInstance& node(const char* typeName) {
    const ShadingNodeType* type = manager_.findNodeType(typeName);
    nodes_.push_back(
        std::make_unique<ShadingNodeInstance>(&graph_, type, static_cast<int32_t>(nodes_.size())));
    ShadingNodeInstance& n = *nodes_.back();
    if (type->prepareParams) type->prepareParams(&graph_, n.params);
    return n;
  }
  static ShadingNodeParamValue& value(ShadingNodeInstance& n, const char* name) {
    int32_t i = n.findParam(name);
    if (i < 0) std::abort();
    return n.params[i];
  }
  void init(ShadingNodeInstance& n, int32_t outputId = -1) {
    n.type->initAdditionalParams(&graph_, n.params, outputId);
  }
  // The pass-through parameter, or -1 when the node is no identity.
  int32_t identity(ShadingNodeInstance& n, int32_t outputId = -1) {
    int32_t index = -1;
    return n.type->isIdentity(&graph_, &n, n.params, outputId, &index) ? index : -1;
  }

  static void setFloats(ShadingNodeParamValue& v, std::initializer_list<float> f) {
    v.assignElements(std::data(f), static_cast<int32_t>(f.size()), 4);
  }
  static void setInts(ShadingNodeParamValue& v, std::initializer_list<int32_t> i) {
    v.assignElements(std::data(i), static_cast<int32_t>(i.size()), 4);
  }
  static void setLinks(ShadingNodeParamValue& v, const std::vector<ShadingLinkElement>& links) {
    v.assignElements(links.data(), static_cast<int32_t>(links.size()), sizeof(ShadingLinkElement));
  }
  // A list element fed by node n, or (connected) by a new float constant.
  static ShadingLinkElement byNode(int32_t n) { return {nullptr, n, 1}; }
  ShadingLinkElement byConstant(float f, bool connected = true) {
    return {nullptr, graph_.addFloatConstant(f), static_cast<uint8_t>(connected)};
  }
  static ShadingLinkElement missing() { return {nullptr, kNotLinked, 0}; }

  ShadingGraph& graph() { return graph_; }
  ShadingGraphManager& manager() { return manager_; }

 private:
  ShadingGraphManager manager_{nullptr};
  ShadingGraph graph_{&manager_};
  std::vector<std::unique_ptr<ShadingNodeInstance>> nodes_;
};
