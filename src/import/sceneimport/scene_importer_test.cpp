// The scene import end to end on small scene files: parsing and its reports, the root
// group of imports, the plug-in statistics, nodes and groups, shared static meshes, proxy
// files and their failures.
#include "import/sceneimport/scene_import_test_util.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <string>

#include "import/sceneimport/parsing_cb.h"
#include "renderer/gpu/testing/captured_log.h"

namespace zedx {
namespace {

using testing::CapturedLog;
using testing::ImportBed;

// The legs are 2 long, unlike the unit triangle of the test utilities. The box is therefore
// (0,0,0) to (2,2,0) with its centre at (1,1,0), which the bounds and pivot tests below rely on.
constexpr const char* kTriangle =
    "GeomStaticMesh tri { vertices = ListVector(Vector(0,0,0), Vector(2,0,0), Vector(0,2,0)); faces = ListInt(0,1,2); }\n";

// With a total of 200, the value 50 gives 25 percent, 40 would give 20 and is held back, and 60
// gives 30. With a total of 3, the value 2 gives 66, so the percentage is cut and not rounded.
TEST(ParsingCB, PercentagesOnlyRiseAndNeedATotal) {
  const struct {
    int total;
    std::vector<int> values;
    std::vector<int> reported;
  } cases[] = {{200, {50, 40, 60}, {25, 30}}, {0, {50, 100}, {}}, {3, {1, 2, 3}, {33, 66, 100}}};
  for (const auto& c : cases) {
    std::vector<int> got;
    // The lambda captures nothing, so that it can convert to a plain function pointer; the results
    // travel through `user`.
    auto record = [](void* user, const char* text, int current, int total) {
      EXPECT_STREQ(text, "Parsing scene \"a.zescene\" ...");
      EXPECT_EQ(total, 100);
      static_cast<std::vector<int>*>(user)->push_back(current);
    };
    ParsingCB callback(record, &got, "a.zescene");
    // For the case with a total of 0 the setter is left out altogether, so the callback has no
    // total and must report nothing.
    if (c.total > 0) callback.setTotal(c.total);
    for (int v : c.values) callback.setProgress(v);
    EXPECT_EQ(got, c.reported) << c.total;
    // The raw value is kept even when it produced no report.
    EXPECT_EQ(callback.getProgress(), c.values.back());
  }
}

TEST(SceneImport, ASyntaxErrorIsReportedThreeWaysAndConvertsNothing) {
  CapturedLog log;
  ImportBed bed;
  const std::string path = bed.write("broken.zescene", std::string(kTriangle) + "Node n {\n  geometry = tri\n}\n");
  const ZUtils::ErrorCode error = bed.load(path);
  ASSERT_TRUE(error.failed());
  EXPECT_NE(ZUtils::ErrorCode::getText(error).c_str(), nullptr);
  EXPECT_TRUE(bed.reported("ERROR: Failed to parse scene \"" + path + "\" (see log)", 0, 0));
  EXPECT_EQ(log.count("Parser error at " + path + ":4: "), 1);
  // An index of -1 means that the conversion never announced itself, so it did not start.
  EXPECT_EQ(bed.reportIndex("Creating plugins"), -1);
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 0);
}

TEST(SceneImport, ASuccessfulParseReportsAfterTheConversionAndDeletesInTheBackground) {
  CapturedLog log;
  ImportBed bed;
  const std::string path = bed.write("ok.zescene", std::string(kTriangle) + "Node n { geometry = tri; }\n");
  ASSERT_TRUE(bed.load(path).ok());
  const int created = bed.reportIndex("Creating plugins ...");
  const int loaded = bed.reportIndex(path + " loaded successfully.");
  ASSERT_GE(created, 0);
  ASSERT_GT(loaded, created);
  EXPECT_TRUE(bed.reported(path + " loaded successfully.", 1, 1));
  EXPECT_EQ(log.count("Deleting scene asynchronously..."), 1);
  EXPECT_EQ(log.count("Parsing scene took "), 1);
  // The deletion runs on its own thread; without this wait the count of finished runs could still
  // be 0. The placed instance must outlive the parsed scene it came from.
  bed.scene().deleteSceneThread.waitIdle();
  EXPECT_EQ(bed.scene().deleteSceneThread.finishedRuns(), 1);
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 1);
}

// `tree.scene` is long enough to be compared but ends differently, `short` has fewer characters
// than the extension, and `.zescene` is nothing but the extension.
TEST(SceneImport, ImportRootNamesCutOnlyTheSceneExtension) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/a/b/House.zescene", "House"},
               {"/a/b/House.ZeScene", "House"},
               {"/a/b/tree.scene", "tree.scene"},
               {"short", "short"},
               {"/x/.zescene", ""}};
  for (const auto& c : cases) EXPECT_STREQ(importRootName(c.path).c_str(), c.name) << c.path;
}

TEST(SceneImport, RepeatedImportsNumberTheirRootGroups) {
  ImportBed bed;
  const std::string path = bed.write("House.zescene", std::string(kTriangle) + "Node n { geometry = tri; }\n");
  // This is not the full mask, so each load makes a root group and leaves the earlier ones in
  // place. The number in the name comes from the load counter of the file's asset.
  const uint32_t mask = kImportGeometry | kImportMaterials | kImportLights;
  const char* names[] = {"House", "House@2", "House@3"};
  for (const char* name : names) {
    ASSERT_TRUE(bed.load(path, mask).ok());
    ASSERT_GE(bed.rootNode, 0);
    EXPECT_STREQ(bed.scene().objectTree.getNodePath(bed.rootNode).c_str(), name);
  }
  // One mesh read once for the three imports.
  EXPECT_EQ(bed.importer.staticMeshTasks(), 1);
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 3);
}

TEST(SceneImport, AZUpFileInCentimetresIsTurnedAndScaledIntoAYUpSceneInMetres) {
  ImportBed bed;
  const std::string yUp = bed.write("y.zescene", "SettingsUnitsInfo u { meters_scale = 1; scene_upDir = Vector(0, 1, 0); }\n");
  const std::string zUp = bed.write(
      "z.zescene", "SettingsUnitsInfo u { meters_scale = 0.01; scene_upDir = Vector(0, 0, 1); }\n" +
                       std::string(kTriangle) + "Node n { geometry = tri; }\n");
  // The full load fixes the scene's up axis at Y. The second load is partial and leaves that
  // setting alone, so the difference in axis and unit has to end up in its root group.
  ASSERT_TRUE(bed.load(yUp).ok());
  EXPECT_EQ(bed.scene().settings.upAxis, SceneSettings::kUpAxisY);
  ASSERT_TRUE(bed.load(zUp, kImportGeometry).ok());
  ASSERT_GE(bed.rootNode, 0);
  const ZUtils::Transform root = bed.scene().objectTree.worldTransform(bed.rootNode);
  // Z up into Y up takes (0, 0, 100) to (0, 100, 0), and the scale of 0.01 makes that (0, 1, 0).
  const ZUtils::Vector p = transformPoint(root, {0, 0, 100});
  EXPECT_NEAR(p.x, 0, 1e-6);
  EXPECT_NEAR(p.y, 1, 1e-6);
  EXPECT_NEAR(p.z, 0, 1e-6);
  // The instance carries the import transform too: the triangle's (2, 0, 0) at (0.02, 0, 0).
  const ZUtils::Transform placed = bed.scene().mainTLAS->findInstance(0)->transform;
  // The first file places nothing, so instance 0 is the triangle. Its corner (0, 2, 0) turns to
  // (0, 0, -2) and shrinks to (0, 0, -0.02).
  const ZUtils::Vector q = transformPoint(placed, {0, 2, 0});
  EXPECT_NEAR(q.y, 0, 1e-6);
  EXPECT_NEAR(q.z, -0.02, 1e-6);
}

TEST(SceneImport, AMaterialsOnlyImportMakesNoRootGroupAndNoNodes) {
  ImportBed bed;
  const std::string path = bed.write("m.zescene", std::string(kTriangle) + "Node n { geometry = tri; }\n");
  // Nodes need the geometry bit, and a mask of materials alone is also exempt from the root group,
  // so `rootNode` keeps its initial -1.
  ASSERT_TRUE(bed.load(path, kImportMaterials).ok());
  EXPECT_EQ(bed.rootNode, -1);
  EXPECT_EQ(bed.scene().objectTree.nodeCount(), 0);
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 0);
}

TEST(SceneImport, StatisticsPrintSortedOnAFilesFirstLoadOnly) {
  CapturedLog log;
  ImportBed bed;
  const std::string path = bed.write(
      "s.zescene", std::string(kTriangle) + "Node a { geometry = tri; }\nNode b { geometry = tri; }\nNode c { }\n" +
                       "SettingsUnitsInfo u { }\n");
  ASSERT_TRUE(bed.load(path, kImportGeometry).ok());
  const std::vector<std::string> lines = log.lines();
  size_t at = 0;
  while (at < lines.size() && lines[at] != "Used plugin types: ") ++at;
  // Covers the reads up to `at + 7`, and also fails when the heading was not found, since `at`
  // then equals the number of lines.
  ASSERT_LT(at + 8, lines.size());
  EXPECT_EQ(lines[at + 1], "GeomStaticMesh");
  // The separator follows directly after `Node`, so the `SettingsUnitsInfo` in the file is not
  // listed among the types.
  EXPECT_EQ(lines[at + 2], "Node");
  EXPECT_EQ(lines[at + 3], std::string(104, '-'));
  EXPECT_EQ(lines[at + 4], "For all scenes loaded so far : ");
  // Three nodes against one mesh put `Node` first; the line after it is the mesh's, and then the
  // separator closes the block.
  EXPECT_EQ(lines[at + 5], "    3 x Node");
  EXPECT_EQ(lines[at + 7], std::string(104, '-'));
  log.clear();
  // The same file again raises its load counter to 2, which suppresses the statistics. The next
  // load is the first of a new file, but a camera-only mask suppresses them as well.
  ASSERT_TRUE(bed.load(path, kImportGeometry).ok());
  EXPECT_EQ(log.count("Used plugin types: "), 0);
  ASSERT_TRUE(bed.load(bed.write("t.zescene", kTriangle), kImportCamera).ok());
  EXPECT_EQ(log.count("Used plugin types: "), 0);
}

TEST(SceneImport, NodesSharingAMeshMakeOneMeshAndTwoInstances) {
  ImportBed bed;
  const std::string path = bed.write("shared.zescene", std::string(kTriangle) +
                                                           "Node a { geometry = tri; }\n"
                                                           "Node b { geometry = tri; transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(5,0,0)); }\n");
  ASSERT_TRUE(bed.load(path).ok());
  EXPECT_EQ(bed.importer.staticMeshTasks(), 1);
  TLASWrapper& tlas = *bed.scene().mainTLAS;
  ASSERT_EQ(tlas.tlasInstanceCount(), 2);
  EXPECT_EQ(tlas.getInstanceMesh(0), tlas.getInstanceMesh(1));
  EXPECT_EQ(bed.scene().stats.uniqueFaces, 1u);
  // Unique faces count the mesh once, instanced faces once for each of its two placements.
  EXPECT_EQ(bed.scene().stats.instancedFaces, 2u);
  // The bounds of both instances: x from 0 to 7.
  EXPECT_FLOAT_EQ(bed.bounds[0], 0);
  // Index 0 is the smallest x and index 3 the largest: the mesh reaches x = 2 and the second node
  // moves it by 5.
  EXPECT_FLOAT_EQ(bed.bounds[3], 7);
}

TEST(SceneImport, HiddenGroupsStayGroupsAndHiddenGeometryGoes) {
  ImportBed bed;
  const std::string path = bed.write("hidden.zescene", std::string(kTriangle) +
                                                           "Node g { visible = 0; scene_name = ListString(\"G\", \"scene/G\"); }\n"
                                                           "Node n { visible = 0; geometry = tri; }\n");
  ASSERT_TRUE(bed.load(path).ok());
  // The one entry left is the group, at index 0 because a full load makes no root group before it.
  // The hidden node with geometry leaves neither an entry nor an instance.
  EXPECT_EQ(bed.scene().objectTree.nodeCount(), 1);
  EXPECT_EQ(bed.scene().objectTree.findByName("G"), 0);
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 0);
}

// The leading `scene` of a scene name is replaced by the import's root group, so `scene/Group/Box`
// becomes `House/Group/Box`. The box stands before its group in the file, which forces the parent
// to be made before its own node is read.
TEST(SceneImport, SceneNamesPlaceNodesUnderTheImportRootAndReuseGroups) {
  ImportBed bed;
  const std::string path = bed.write(
      "House.zescene",
      std::string(kTriangle) +
          "Node box { geometry = tri; scene_name = ListString(\"Box\", \"scene/Group/Box\"); }\n"
          "Node group { scene_name = ListString(\"Group\", \"scene/Group\");\n"
          "  transform = Transform(Matrix(Vector(1,0,0), Vector(0,1,0), Vector(0,0,1)), Vector(0,0,3));\n"
          "  pivot_offset = Vector(1, 1, 1); }\n");
  ASSERT_TRUE(bed.load(path, kImportGeometry).ok());
  ObjectTree& tree = bed.scene().objectTree;
  const int32_t group = tree.findByName("House/Group");
  ASSERT_GE(group, 0);
  const int32_t box = tree.findByName("House/Group/Box");
  ASSERT_GE(box, 0);
  EXPECT_EQ(tree.node(box).parent, group);
  // The group made as the box's parent is the group node: one node, its transform and
  // pivot from the final pass.
  EXPECT_EQ(tree.nodeCount(), 3);
  // The three entries are `House`, `Group` and `Box`. The root adds no turn or scale here, so the
  // group's offset arrives unchanged.
  EXPECT_EQ(tree.worldTransform(group).offs, (ZUtils::Vector{0, 0, 3}));
  EXPECT_EQ(tree.node(group).pivot, (ZUtils::Vector{1, 1, 1}));
}

TEST(SceneImport, AnExplicitPivotTurnsBoxCentrePivotsOff) {
  const struct {
    const char* extra;
    // The second case states a pivot of zero on another node. Even that value counts as explicit,
    // so `n` loses the box centre (1, 1, 0) and stays at the origin.
    ZUtils::Vector pivot;
  } cases[] = {{"", {1, 1, 0}}, {"Node p { geometry = tri; pivot_offset = Vector(0, 0, 0); }\n", {0, 0, 0}}};
  for (const auto& c : cases) {
    // A new scene for each case keeps the explicit-pivot setting of one from reaching another.
    ImportBed bed;
    const std::string path = bed.write("p.zescene", std::string(kTriangle) + c.extra + "Node n { geometry = tri; }\n");
    ASSERT_TRUE(bed.load(path).ok());
    ObjectTree& tree = bed.scene().objectTree;
    const int32_t n = tree.findByName("n");
    ASSERT_GE(n, 0);
    EXPECT_EQ(tree.node(n).pivot, c.pivot) << c.extra;
  }
}

TEST(SceneImport, ProxyFilesLoadOnceAndFailuresAreRemembered) {
  CapturedLog log;
  ImportBed bed;
  const std::string quad = std::string(PROSKET_DATA_DIR) + "/scenes/import/quad.zemesh";
  const std::string broken = bed.write("broken.zemesh", "zemesh but nothing else");
  const std::string path = bed.write(
      "proxies.zescene",
      "GeomMeshFile q { file = \"" + quad + "\"; }\nGeomMeshFile b { file = \"" + broken + "\"; }\n" +
          "GeomMeshFile m { file = \"\"; }\n" +
          "Node q1 { geometry = q; }\nNode q2 { geometry = q; }\nNode b1 { geometry = b; }\nNode b2 { geometry = b; }\n"
          "Node m1 { geometry = m; }\n");
  ASSERT_TRUE(bed.load(path).ok());
  // Only `q1` and `q2` place something; the nodes of the broken and the nameless file are skipped
  // while the load as a whole still succeeds.
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 2);
  EXPECT_EQ(log.count("Loaded '" + quad + "' | Voxels : 1.00 | Uniq. vertices : 4.00 | Uniq. faces : 2.00 | "), 1);
  EXPECT_EQ(log.count("Node 'b1' is missing its geometry or it cannot be loaded, skipping it! (Could not initialize mesh file "), 1);
  EXPECT_EQ(log.count("Node 'b2' is missing"), 0) << "a file that failed once is skipped quietly";
  EXPECT_EQ(log.count("Node 'm1' is missing its geometry or it cannot be loaded, skipping it! (Failed to open mesh file .)"), 1);

  // Asked again: the same record, counted; a failed path fails with -102.
  SceneImportContext context;
  ZUtils::ErrorCode error;
  LoadedGeometry* first = SceneImporter::loadProxyFile(bed.scene(), quad.c_str(), context, &error);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(error.ok());
  EXPECT_EQ(first->vertexCount, 4);
  EXPECT_EQ(first->faceCount, 2);
  EXPECT_STREQ(first->mesh->name().c_str(), "quad.zemesh - BLAS");
  auto asset = bed.scene().loadedAssets.find(quad.c_str()).value();
  // The two nodes and the direct call above make three uses of one record.
  EXPECT_EQ(importDataOf(*asset).useCount, 3);
  EXPECT_EQ(SceneImporter::loadProxyFile(bed.scene(), broken.c_str(), context, &error), nullptr);
  EXPECT_EQ(error.code(), -102);
  EXPECT_STREQ(error.message(), ("Skipping file that already failed: " + broken + ".").c_str());
  // Another spelling of the path is another file.
  const std::string other = std::string(PROSKET_DATA_DIR) + "/scenes/import/../import/quad.zemesh";
  // Assets are found by the path text as given, so this spelling gets a record of its own although
  // it names the same file on disk.
  LoadedGeometry* second = SceneImporter::loadProxyFile(bed.scene(), other.c_str(), context, &error);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
}

TEST(SceneImport, MeshFileAxesAndScaleMakeTheGeometryTransform) {
  ImportBed bed;
  const struct {
    int flip;
    // The point (0, 1, 0) is doubled by the scale. Flip 1 turns it to +z and flip 2 to -z, while 0
    // and the unlisted value 5 leave the axes alone.
    ZUtils::Vector expected;
  } cases[] = {{1, {0, 0, 2}}, {2, {0, 0, -2}}, {0, {0, 2, 0}}, {5, {0, 2, 0}}};
  for (const auto& c : cases) {
    testing::ParsedText parsed(bed.scene().pluginManager,
                               "GeomMeshFile f { file = \"\"; scale = 2; flip_axis = " + std::to_string(c.flip) +
                                   "; }\n");
    SceneImportContext context;
    ZUtils::Transform tm;
    ZUtils::ErrorCode error;
    // The load fails for want of a file name, yet the transform is still filled in, which is what
    // this test reads.
    EXPECT_EQ(bed.importer.loadGeomSource(bed.scene(), parsed["f"], context, tm, error), nullptr);
    // The nameless file failed once; after that it is skipped.
    EXPECT_EQ(error.code(), &c == cases ? -100 : -102);
    EXPECT_EQ(transformPoint(tm, {0, 1, 0}), c.expected) << c.flip;
  }
}

TEST(SceneImport, AProxyOpenedDirectlyIsOneInstance) {
  ImportBed bed;
  const std::string quad = std::string(PROSKET_DATA_DIR) + "/scenes/import/quad.zemesh";
  // A mesh file goes through the same `loadScene` call as a scene file, with no node around it to
  // place the mesh.
  ASSERT_TRUE(bed.load(quad).ok());
  EXPECT_EQ(bed.scene().mainTLAS->tlasInstanceCount(), 1);
  EXPECT_EQ(bed.scene().stats.uniqueVertices, 4u);
}

}  // namespace
}  // namespace zedx
