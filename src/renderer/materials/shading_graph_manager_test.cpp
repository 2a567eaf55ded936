/*
 * Checks ShadingGraphManager's registry of node types and its table of graphs. RealLibrary shares
 * one manager over a plug-in library loaded from disk and compares its types with layout rules and
 * two text tables. SmallLibrary builds a fresh manager for each test over hand-made descriptors,
 * so exact parameter positions can be asserted. Both fixtures keep one order: descriptors first,
 * then the manager, registerAllNodeTypes and resolveCommonParamIndices, with the manager destroyed
 * before the plug-in manager it points to. The GraphTable tests register no types and work on
 * createGraph, deleteGraph and the reads that close holes.
 */
#include "renderer/materials/shading_graph_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/plugin_manager_impl.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/shading_graph.h"
#include "zeth/zeth_plugin.h"

namespace {

// Splits each line on whitespace, skipping empty lines and those that start with '#'. A file that
// can't be opened fails the check but still yields an empty result, so callers assert the number
// of rows before they rely on them.
std::vector<std::vector<std::string>> readRows(const char* path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    rows.push_back(row);
  }
  return rows;
}

// Three words are always there; each of the three properties adds one more, so the last two fields
// must be 0 or 1. TexTriPlanar has all three and gets 6, TexBitmap none and gets 3.
int32_t headerWords(const ShadingNodeType& t) {
  return 3 + (t.outputCount > 1) + t.outputsDifferInWidth + t.hasSubGraphParams;
}

// The smallest value offset, since the templates need not be sorted by it. A type without
// parameters answers its staticSize.
int32_t firstParamWord(const ShadingNodeType& t) {
  int32_t first = t.staticSize;
  for (int32_t i = 0; i < t.paramCount; ++i) first = std::min(first, t.paramTemplates[i].valueOffset);
  return first;
}

// The registry over the descriptor library the program ships.
class RealLibrary : public ::testing::Test {
 protected:
  // Runs once for the suite. The library has to be loaded before the types are registered, because
  // registration reads the plug-in descriptors.
  static void SetUpTestSuite() {
    plugins_ = newDefaultPluginManager();
    ASSERT_NE(plugins_->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr), nullptr);
    manager_ = new ShadingGraphManager(plugins_);
    manager_->registerAllNodeTypes();
    manager_->resolveCommonParamIndices();
  }
  // The manager holds a plain pointer to the plug-in manager, so it goes first.
  static void TearDownTestSuite() {
    delete manager_;
    plugins_->release();
  }
  // Lookup by name for the tests below; a name that isn't registered is reported with the name
  // itself.
  static const ShadingNodeType& type(const char* name) {
    const ShadingNodeType* t = manager_->findNodeType(name);
    EXPECT_NE(t, nullptr) << name;
    return *t;
  }

  // Static because every test of the suite reads the same registry; a test that changed it would
  // affect the ones after it.
  static DefaultPluginManager* plugins_;
  static ShadingGraphManager* manager_;
};
DefaultPluginManager* RealLibrary::plugins_;
ShadingGraphManager* RealLibrary::manager_;

TEST_F(RealLibrary, IdsEqualTheRegistrationOrderAndNamesFindTheirTypes) {
  ASSERT_EQ(manager_->nodeTypeCount(), 96);
  for (int32_t i = 0; i < 96; ++i) {
    const ShadingNodeType* t = manager_->nodeType(i);
    EXPECT_EQ(t->typeId, i);
    EXPECT_EQ(manager_->findNodeType(t->name), t);
  }
  std::pair<const char*, int32_t> named[] = {{"UVWGenChannel", 0},
                                             {"TexBitmap", 1},
                                             {"CommonTexture", 31},
                                             {"MappedTexture", 32},
                                             {"UVWGenMayaPlace2dTexture", 95}};
  for (auto [name, id] : named) EXPECT_EQ(type(name).typeId, id) << name;
  // The match covers the whole name and its case: a longer name, a lower-case one and null all
  // find nothing.
  EXPECT_EQ(manager_->findNodeType("TexBitmapX"), nullptr);
  EXPECT_EQ(manager_->findNodeType("texbitmap"), nullptr);
  EXPECT_EQ(manager_->findNodeType(nullptr), nullptr);
}

TEST_F(RealLibrary, HeaderWordsFollowTheOutputLayout) {
  struct Case {
    const char* name;
    bool selectedOutput, outputWidth, subGraphSlots;
    // The header words, plus one word for flag bits where the type has them. TexFloatOp has a
    // header of 3 + 1 = 4, flags in word 4 and its first value in word 5; UVWGenObject starts at
    // 3, straight after the bare header.
    int32_t firstParam;
  } cases[] = {
      {"TexFloatOp", true, false, false, 5}, {"TexAColorOp", true, true, false, 6},
      {"TexVectorOp", true, true, false, 6}, {"TexBitmap", false, false, false, 4},
      {"TexTriPlanar", true, true, true, 7}, {"UVWGenObject", false, false, false, 3},
  };
  for (const Case& c : cases) {
    const ShadingNodeType& t = type(c.name);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(t.outputCount > 1, c.selectedOutput);
    EXPECT_EQ(t.outputsDifferInWidth != 0, c.outputWidth);
    EXPECT_EQ(t.hasSubGraphParams != 0, c.subGraphSlots);
    EXPECT_EQ(firstParamWord(t), c.firstParam);
  }
  for (int32_t i = 0; i < manager_->nodeTypeCount(); ++i) {
    const ShadingNodeType& t = *manager_->nodeType(i);
    SCOPED_TRACE(t.name);
    // Only TexTriPlanar calls sub-graphs; every single-output type has the bare header.
    EXPECT_EQ(t.hasSubGraphParams != 0, std::string(t.name) == "TexTriPlanar");
    // A header of 3 also proves that a single-output type has neither the output-width word nor
    // the sub-graph word.
    if (t.outputCount == 1) {
      EXPECT_EQ(headerWords(t), 3);
    }
    // Flag bits, when a type has any, live in the first word after the header.
    for (int32_t p = 0; p < t.paramCount; ++p) {
      const ShadingNodeParamTemplate& tp = t.paramTemplates[p];
      // A mask of 0 means the parameter has no such flag, so its flag word is not checked.
      if (tp.linkFlagMask) {
        EXPECT_EQ(tp.linkFlagWord, headerWords(t)) << tp.name;
      }
      if (tp.isSetFlagMask) {
        EXPECT_EQ(tp.isSetFlagWord, headerWords(t)) << tp.name;
      }
      // A value may end exactly at staticSize but not run past it, or it would lie outside the
      // node's fixed words.
      EXPECT_LE(tp.valueOffset + shadingValueWords(tp.typeCode), t.staticSize) << tp.name;
    }
  }
}

TEST_F(RealLibrary, TheTypeSummaryTable) {
  // Columns: type id, name, kind, static size, parameter count, output count, callbacks.
  auto rows = readRows(PROSKET_TYPE_SUMMARY);
  ASSERT_EQ(rows.size(), 41u);
  for (const auto& row : rows) {
    // The callbacks column can't be left blank, since readRows would then find six words. A type
    // without callbacks needs some filler word there.
    ASSERT_EQ(row.size(), 7u);
    const ShadingNodeType& t = type(row[1].c_str());
    SCOPED_TRACE(row[1]);
    EXPECT_EQ(t.typeId, std::stoi(row[0]));
    EXPECT_EQ(t.kind, std::stoi(row[2]));
    EXPECT_EQ(t.staticSize, std::stoi(row[3]));
    EXPECT_EQ(t.paramCount, std::stoi(row[4]));
    EXPECT_EQ(t.outputCount, std::stoi(row[5]));
    // One word that may hold several callback names. No name is part of another, so a plain
    // substring search tells them apart.
    const std::string& callbacks = row[6];
    EXPECT_EQ(t.prepareParams != nullptr, callbacks.find("prepareParams") != std::string::npos);
    EXPECT_EQ(t.initAdditionalParams != nullptr, callbacks.find("initAdditionalParams") != std::string::npos);
    EXPECT_EQ(t.isIdentity != nullptr, callbacks.find("isIdentity") != std::string::npos);
  }
  // The table has 41 rows for 96 types. These totals run over the whole registry, so a changed
  // count in a type without a row shows up here too.
  int32_t params = 0, outputs = 0;
  for (int32_t i = 0; i < manager_->nodeTypeCount(); ++i) {
    params += manager_->nodeType(i)->paramCount;
    outputs += manager_->nodeType(i)->outputCount;
  }
  EXPECT_EQ(params, 787);
  EXPECT_EQ(outputs, 221);
}

TEST_F(RealLibrary, WrapperParametersByPluginType) {
  std::map<std::string, std::pair<int, int>> expected;
  for (const auto& row : readRows(PROSKET_WRAPPER_PARAMS))
    expected[row[0]] = {std::stoi(row[1]), std::stoi(row[2])};
  // Counts distinct names, so a type listed twice in the file makes this fail as well.
  ASSERT_EQ(expected.size(), 33u);
  const ShadingNodeType& common = type("CommonTexture");
  const ShadingNodeType& mapped = type("MappedTexture");
  for (int32_t i = 0; i < manager_->nodeTypeCount(); ++i) {
    const ShadingNodeType& t = *manager_->nodeType(i);
    SCOPED_TRACE(t.name);
    // Kind 1 has no plug-in descriptor to look for; the two wrapper types are of this kind, as
    // checked at the end.
    if (t.kind == 1) continue;
    // The library describes every type the evaluator stands for.
    ASSERT_NE(plugins_->findPluginDesc(t.name), nullptr);
    // A type that the file doesn't list must have neither parameter set. Asking count first keeps
    // operator[] from adding an entry.
    auto want = expected.count(t.name) ? expected[t.name] : std::pair<int, int>{0, 0};
    EXPECT_EQ(t.hasCommonParams, want.first);
    EXPECT_EQ(t.hasMappedParams, want.second);
    EXPECT_EQ(t.commonParamIndices != nullptr, want.first == 1);
    EXPECT_EQ(t.mappedParamIndices != nullptr, want.second == 1);
    // The wrappers' own inputs never come from the plug-in; what it has is found.
    if (t.commonParamIndices) {
      // The map is indexed by the wrapper's parameter number and holds the position in the
      // plug-in's list, -1 where the plug-in has no counterpart.
      EXPECT_EQ(t.commonParamIndices[NodeParam::CommonTexture::input__], -1);
      EXPECT_EQ(t.commonParamIndices[NodeParam::CommonTexture::uvwgen__], -1);
      EXPECT_EQ(t.commonParamIndices[NodeParam::CommonTexture::skip_modifications], -1);
      EXPECT_GE(t.commonParamIndices[NodeParam::CommonTexture::color_mult], 0);
    }
    if (t.mappedParamIndices) {
      EXPECT_EQ(t.mappedParamIndices[NodeParam::MappedTexture::jitter_cache], -1);
      EXPECT_GE(t.mappedParamIndices[NodeParam::MappedTexture::uvwgen], 0);
      EXPECT_GE(t.mappedParamIndices[NodeParam::MappedTexture::un_noise_phase], 0);
    }
  }
  for (const ShadingNodeType* wrapper : {&common, &mapped}) {
    EXPECT_EQ(wrapper->kind, 1);
    for (int32_t p = 0; p < wrapper->paramCount; ++p) EXPECT_EQ(wrapper->pluginParamIndex(p), -1);
  }
}

// Small descriptor sets of the test's own.
class TestDesc : public ZUtils::ZethPluginDesc {
 public:
  // The order of params fixes the indices the tests expect. The base class is pointed at this
  // object's own list, so a descriptor has to stay where it was built.
  TestDesc(const char* name, std::vector<const char*> params) : name_(name) {
    paramListDesc = &list_;
    for (const char* p : params) list_.addParamFloat(p, 0, -1, nullptr, nullptr);
  }
  // Every TestDesc answers the same id; the tests tell the types apart by name alone.
  PluginID getPluginID() override { return 1; }
  Plugin* newPlugin(void*) override { return nullptr; }
  bool supportsInterface(InterfaceID) override { return false; }
  const char* getName() override { return name_; }

 private:
  const char* name_;
  ZUtils::ZethParameterListDesc list_;
};

// Appends the first n names of more. Passing 13 for the 14 mapped names leaves out the last;
// nested calls build longer lists in order.
std::vector<const char*> withNames(std::vector<const char*> names, const char* const* more, int n) {
  names.insert(names.end(), more, more + n);
  return names;
}

class SmallLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_ = newDefaultPluginManager();
    // Added before the types are registered, since a type whose descriptor isn't there yet reads
    // no parameters.
    for (TestDesc* d : {&checker_, &output_, &grid_, &bitmap_}) plugins_->addPluginDesc(d, nullptr);
    manager_ = std::make_unique<ShadingGraphManager>(plugins_);
    manager_->registerAllNodeTypes();
    manager_->resolveCommonParamIndices();
  }
  // Runs before the fixture's members are destroyed, so the descriptors outlive both managers that
  // refer to them.
  void TearDown() override {
    manager_.reset();
    plugins_->release();
  }

  // Every mapped name but the last, "un_noise_phase".
  TestDesc checker_{"TexChecker", withNames(withNames({"uvwgen"}, kCommonTextureParamNames, 12),
                                            kMappedTextureParamNames, 13)};
  // All twelve common names, but without the uvwgen that checker_ and grid_ have.
  TestDesc output_{"TexOutput", withNames({}, kCommonTextureParamNames, 12)};
  // Resulting positions: line_color 0, uvwgen 1, the 14 mapped names 2 to 15, the 12 common names
  // 16 to 27.
  TestDesc grid_{"TexGrid", withNames(withNames({"line_color", "uvwgen"}, kMappedTextureParamNames, 14),
                                      kCommonTextureParamNames, 12)};
  TestDesc bitmap_{"TexBitmap", {"bitmap_inv_gamma", "nouvw_color"}};
  DefaultPluginManager* plugins_ = nullptr;
  std::unique_ptr<ShadingGraphManager> manager_;
};

TEST_F(SmallLibrary, OneMissingMappedNameLeavesTheTypeUnmapped) {
  const ShadingNodeType* checker = manager_->findNodeType("TexChecker");
  EXPECT_TRUE(checker->hasCommonParams);
  EXPECT_FALSE(checker->hasMappedParams);
  // There is no partial map: with 13 of the 14 names present the pointer stays null.
  EXPECT_EQ(checker->mappedParamIndices, nullptr);
  const ShadingNodeType* output = manager_->findNodeType("TexOutput");
  EXPECT_FALSE(output->hasCommonParams);
  EXPECT_EQ(output->commonParamIndices, nullptr);
}

TEST_F(SmallLibrary, IndicesArePositionsInThePluginTypesList) {
  const ShadingNodeType* grid = manager_->findNodeType("TexGrid");
  // Fatal on failure, because the lines below read through both maps.
  ASSERT_TRUE(grid->hasCommonParams && grid->hasMappedParams);
  namespace M = NodeParam::MappedTexture;
  namespace C = NodeParam::CommonTexture;
  EXPECT_EQ(grid->mappedParamIndices[M::uvwgen], 1);
  EXPECT_EQ(grid->mappedParamIndices[M::placement_type], 2);
  EXPECT_EQ(grid->mappedParamIndices[M::un_noise_phase], 15);
  // A mapped type can still have gaps: tile is a wrapper parameter that isn't among the required
  // names, and grid_ doesn't list it.
  EXPECT_EQ(grid->mappedParamIndices[M::tile], -1);
  EXPECT_EQ(grid->commonParamIndices[C::compatibility_with], 16);
  EXPECT_EQ(grid->commonParamIndices[C::alpha_offset], 23);
  namespace G = NodeParam::TexGrid;
  // Goes from the node type's own parameter number to the plug-in's position; fill_color is
  // missing from the descriptor and gives -1.
  EXPECT_EQ(grid->pluginParamIndex(G::line_color), 0);
  EXPECT_EQ(grid->pluginParamIndex(G::uvwgen), 1);
  EXPECT_EQ(grid->pluginParamIndex(G::fill_color), -1);

  const ShadingNodeType* bitmap = manager_->findNodeType("TexBitmap");
  EXPECT_EQ(bitmap->pluginParamIndex(NodeParam::TexBitmap::nouvw_color), 1);
  EXPECT_EQ(bitmap->pluginParamIndex(NodeParam::TexBitmap::bitmap_inv_gamma), 0);
  EXPECT_EQ(bitmap->pluginParamIndex(NodeParam::TexBitmap::uvwgen), -1);
}

// A type without a plug-in type never passes for one whose parameter 0 matches.
TEST_F(SmallLibrary, TypesWithoutAPluginTypeReadNothing) {
  const ShadingNodeType* noise = manager_->findNodeType("TexNoise");
  EXPECT_FALSE(noise->hasCommonParams || noise->hasMappedParams);
  for (int32_t p = 0; p < noise->paramCount; ++p) EXPECT_EQ(noise->pluginParamIndex(p), -1);
}

// Each manager keeps its own indices: a second one over other descriptors, and a
// second resolve, change nothing the first found.
TEST_F(SmallLibrary, ManagersOverDifferentPluginSetsKeepTheirOwnIndices) {
  DefaultPluginManager* other = newDefaultPluginManager();
  // Same type name with the two parameters swapped: line_color is at 1 here and at 0 in grid_, so
  // indices shared between managers would show.
  TestDesc otherGrid{"TexGrid", {"uvwgen", "line_color"}};
  other->addPluginDesc(&otherGrid, nullptr);
  {
    ShadingGraphManager second(other);
    second.registerAllNodeTypes();
    second.resolveCommonParamIndices();
    EXPECT_EQ(second.findNodeType("TexGrid")->pluginParamIndex(NodeParam::TexGrid::line_color), 1);
    EXPECT_FALSE(second.findNodeType("TexGrid")->hasMappedParams);
    // Resolved again while the second manager is alive; the checks after the block then run with
    // that manager and its plug-ins gone.
    manager_->resolveCommonParamIndices();
  }
  other->release();
  const ShadingNodeType* grid = manager_->findNodeType("TexGrid");
  EXPECT_EQ(grid->pluginParamIndex(NodeParam::TexGrid::line_color), 0);
  EXPECT_EQ(grid->mappedParamIndices[NodeParam::MappedTexture::uvwgen], 1);
}

// Deleting most of a large table, in several orders and with reads and creations
// in between, leaves the survivors in creation order; a graph outside the table
// (a sub-graph) and null are deleted without touching it.
TEST(GraphTable, LargeDeletionsKeepTheSurvivorsInOrder) {
  DefaultPluginManager* plugins = newDefaultPluginManager();
  constexpr int kGraphs = 20'000;
  enum Order { kForward, kBackward, kOddOnes, kAllButLast };
  for (Order order : {kForward, kBackward, kOddOnes, kAllButLast}) {
    SCOPED_TRACE(order);
    ShadingGraphManager manager(plugins);
    std::vector<ShadingGraph*> made;
    for (int i = 0; i < kGraphs; ++i) made.push_back(manager.createGraph());
    std::vector<int> doomed;
    // Forward and backward doom every graph, kOddOnes dooms 10,000 of them, and kAllButLast spares
    // only number 19,999.
    for (int i = 0; i < kGraphs; ++i)
      if (order == kOddOnes ? i % 2 == 1 : order != kAllButLast || i != kGraphs - 1) doomed.push_back(i);
    if (order == kBackward) std::reverse(doomed.begin(), doomed.end());
    std::set<int> gone;
    for (size_t k = 0; k < doomed.size(); ++k) {
      manager.deleteGraph(made[doomed[k]]);
      gone.insert(doomed[k]);
      // With all 20,000 doomed this happens at k = 10,000, when 10,001 are gone and 9,999 must
      // remain. The later deletions then open new holes in an already compacted table.
      if (k == doomed.size() / 2) {  // a read half way closes the holes so far
        EXPECT_EQ(manager.graphCount(), kGraphs - int(gone.size()));
        ShadingGraph* late = manager.createGraph();
        EXPECT_EQ(manager.graph(manager.graphCount() - 1), late);
        manager.deleteGraph(late);
      }
    }
    manager.deleteGraph(nullptr);
    std::vector<ShadingGraph*> expected;
    for (int i = 0; i < kGraphs; ++i)
      if (!gone.count(i)) expected.push_back(made[i]);
    // Created while holes are still open, so it must come out behind all survivors once they
    // close.
    ShadingGraph* last = manager.createGraph();
    expected.push_back(last);
    ASSERT_EQ(manager.graphCount(), int(expected.size()));
    for (int i = 0; i < manager.graphCount(); ++i) ASSERT_EQ(manager.graph(i), expected[i]) << i;
    ShadingGraph* outside = ShadingGraph::make(&manager, last);
    manager.deleteGraph(outside);
    EXPECT_EQ(manager.graphCount(), int(expected.size()));
    manager.deleteGraph(expected.front());
    // After the forward and backward orders, last was the only graph left, so the table is now
    // empty and null is expected.
    EXPECT_EQ(manager.graph(0), expected.size() > 1 ? expected[1] : nullptr);
  }
  plugins->release();
}

// What deleting costs, counted in table steps: deleting every graph of a large
// table in any order and then reading it is one pass, and a graph deleted right
// after it was made (with a read after each) costs a step or so, however large the
// table.
TEST(GraphTable, DeletionsCostStepsInProportionToTheTable) {
  DefaultPluginManager* plugins = newDefaultPluginManager();
  for (int graphs : {1'000, 5'000, 20'000}) {
    SCOPED_TRACE(graphs);
    for (bool backward : {false, true}) {
      ShadingGraphManager manager(plugins);
      std::vector<ShadingGraph*> made;
      for (int i = 0; i < graphs; ++i) made.push_back(manager.createGraph());
      if (backward) std::reverse(made.begin(), made.end());
      for (ShadingGraph* g : made) manager.deleteGraph(g);
      // This read closes the holes. It must come before tableSteps, which only reports the counter
      // and closes nothing itself.
      EXPECT_EQ(manager.graphCount(), 0);
      // For 20,000 graphs at most 20,000 steps; a pass over the remaining entries after each
      // deletion would take about 200 million.
      EXPECT_LE(manager.tableSteps(), graphs);
    }
    ShadingGraphManager manager(plugins);
    for (int i = 0; i < graphs; ++i) manager.createGraph();
    for (int i = 0; i < graphs; ++i) {
      // The hole is always in the last place, and the read below closes it each round. The limit
      // allows one step a round on average, where full passes over 1,000 graphs would add up to
      // about a million.
      manager.deleteGraph(manager.createGraph());
      ASSERT_EQ(manager.graphCount(), graphs);
    }
    EXPECT_LE(manager.tableSteps(), graphs);
  }
  plugins->release();
}

}  // namespace
