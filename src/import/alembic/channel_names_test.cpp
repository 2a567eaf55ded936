// The name lists of each voxel and the file-wide channel and shader-set tables built from
// them: ordinals, first indices, map channels in order, attribute channels once, shader
// sets by naming mode, and the resolved-set table.
#include <gtest/gtest.h>

#include "import/alembic/mesh_file_test_util.h"

using namespace alembic_test;
using ZUtils::AlembicMeshFile;

namespace {

// A quad mesh with face sets, below parent.
MemoryCompound meshWithSets(MemoryObject& parent, const std::string& name, const std::vector<std::string>& sets,
                            float z = 0) {
  MemoryObject& object = parent.addChild(name, schemaMeta("AbcGeom_PolyMesh_v1", ".geom"));
  AbcA::MetaData geomMeta;
  geomMeta.set("schema", "AbcGeom_PolyMesh_v1");
  MemoryCompound geom = object.properties().addCompound(".geom", geomMeta);
  // z moves the quad, so meshes built with different z differ, while the same z gives repeats that
  // instancing can detect.
  const MeshSample s = quadSample(z);
  geom.addArray<P3fTPTraits>("P").addSample(s.positions);
  geom.addArray<Int32TPTraits>(".faceIndices").addSample(s.indices);
  geom.addArray<Int32TPTraits>(".faceCounts").addSample(s.counts);
  geom.addScalar<Box3dTPTraits>(".selfBnds").addValue(boundsOf(s.positions));
  for (const std::string& set : sets) {
    MemoryObject& child = object.addChild(set, schemaMeta("AbcGeom_FaceSet_v1", ".faceset"));
    AbcA::MetaData m;
    m.set("schema", "AbcGeom_FaceSet_v1");
    // Each set holds just face 0, the quad's single face, so several sets on one mesh cover the
    // same face.
    child.properties().addCompound(".faceset", m).addArray<Int32TPTraits>(".faces").addSample(std::vector<int32_t>{0});
  }
  return geom;
}

// Collects material names from index 0 until getName returns null, so the result shows both the
// names and how many there are.
std::vector<std::string> setNames(AlembicMeshFile& file) {
  std::vector<std::string> names;
  for (int i = 0;; ++i) {
    const char* name = file.getMeshSetsData()->getName(ZUtils::kNamesMaterials, i);
    if (!name) return names;
    names.emplace_back(name);
  }
}

TEST(AlembicChannelNames, ShaderSetsByNamingMode) {
  struct Case {
    int mode;
    // Mode 0 ignores the face sets and names one set after the object; modes 1 and 2 give one per
    // face set and differ in the slash.
    std::vector<std::string> sets;
  } cases[] = {{0, {"/geo/box"}}, {1, {"/geo/boxa", "/geo/boxb"}}, {2, {"/geo/box/a", "/geo/box/b"}}};
  for (const Case& c : cases) {
    MemoryArchive builder;
    meshWithSets(builder.top().addChild("geo"), "box", {"a", "b"});
    AlembicMeshFile file;
    file.setFaceSetMode(c.mode);
    file.setUseFullNames(1);
    ASSERT_EQ(errorText(file.initArchive(builder.open(), "sets.abc")), "No error");
    EXPECT_EQ(setNames(file), c.sets) << c.mode;
    EXPECT_EQ(file.resolvedSetCount(), 0u);
  }
  // Neither the mode nor the full-name switch is set here, so this pins the defaults: the short
  // object name joined directly to the face set's name.
  MemoryArchive builder;
  meshWithSets(builder.top().addChild("geo"), "box", {"a"});
  AlembicMeshFile shortNames;
  ASSERT_EQ(errorText(shortNames.initArchive(builder.open(), "sets.abc")), "No error");
  EXPECT_EQ(setNames(shortNames), std::vector<std::string>{"boxa"});
}

TEST(AlembicChannelNames, OrdinalsAndFirstIndicesRunOverFaceSets) {
  MemoryArchive builder;
  // The z of 5 keeps this mesh from matching the two below, which share z 0.
  meshWithSets(builder.top(), "a", {"x", "y"}, 5);
  meshWithSets(builder.top(), "b", {});
  meshWithSets(builder.top(), "c", {});  // repeats b
  AlembicMeshFile file;
  file.setInstancing(1);
  ASSERT_EQ(errorText(file.initArchive(builder.open(), "o.abc")), "No error");
  // The expectations for voxel 2 rest on it being recognised as a repeat of voxel 1, so this is
  // asserted first.
  ASSERT_EQ(file.voxel(2)->instanceSource, 1);
  EXPECT_EQ(file.voxel(0)->ordinal, 1);
  EXPECT_EQ(file.voxel(0)->firstIndex, 0);
  EXPECT_EQ(file.voxel(1)->ordinal, 2);
  // Mesh a counts one index per face set, two in all, so b starts at 2.
  EXPECT_EQ(file.voxel(1)->firstIndex, 2);
  EXPECT_EQ(file.voxel(2)->ordinal, 2);
  EXPECT_EQ(file.voxel(2)->firstIndex, 2);
  // Two from a and one from b; the repeat adds none, and it does not raise the object count
  // either.
  EXPECT_EQ(file.indexTotal(), 3);
  EXPECT_EQ(file.objectCount(), 2);
  // The repeat gets no shader set of its own.
  EXPECT_EQ(setNames(file), (std::vector<std::string>{"ax", "ay", "b"}));
}

TEST(AlembicChannelNames, MapChannelsAreNamedOnceInFirstSeenOrder) {
  MemoryArchive builder;
  MemoryCompound first = meshWithSets(builder.top(), "a", {});
  // Added in reverse order on purpose: the names are sorted within the mesh, so "uv" gets number 0
  // and "uv2" number 1.
  first.addArray<V2fTPTraits>("uv2").addSample(std::vector<V2f>(4));
  first.addArray<V2fTPTraits>("uv").addSample(std::vector<V2f>(4));
  meshWithSets(builder.top(), "b", {}, 1).addArray<V2fTPTraits>("uv2").addSample(std::vector<V2f>(4));
  AlembicMeshFile file;
  ASSERT_EQ(errorText(file.initArchive(builder.open(), "uv.abc")), "No error");
  EXPECT_EQ(file.mapChannelTable(), (std::vector<std::string>{"uv", "uv2"}));
  EXPECT_EQ(file.mapChannelCount(), 2);
  EXPECT_EQ(file.getMapChannelIndex(0, "uv2"), 1);
  const ZUtils::MeshSetsData* sets = file.getMeshSetsData();
  EXPECT_EQ(sets->getCount(ZUtils::kNamesTextureChannels), 2);
  EXPECT_STREQ(sets->getName(ZUtils::kNamesTextureChannels, 0), "uv");
  EXPECT_STREQ(sets->getName(ZUtils::kNamesTextureChannels, 1), "uv2");
  // The second mesh's only UV set takes the file-wide number 1.
  ZUtils::MeshVoxel* b = file.getVoxel(1, nullptr);
  ASSERT_TRUE(b);
  // Mesh b has no "uv", so number 0 stays empty on it and is not filled by its own first UV set.
  EXPECT_FALSE(b->getChannel(ZUtils::kChannelMapBase));
  EXPECT_TRUE(b->getChannel(ZUtils::kChannelMapBase + 1));
  EXPECT_TRUE(b->getChannel(ZUtils::kChannelMapBase + 1)->dependentId == 1);
}

TEST(AlembicChannelNames, UvNamesOfTheSchemaComeSortedBeforeTwoFloatParameters) {
  MemoryArchive builder;
  MemoryCompound geom = meshWithSets(builder.top(), "a", {});
  // A scalar float whose name merely starts with "uv". It still takes number 1, which shifts the
  // parameters after it to 2 and 3.
  geom.addScalar<Float32TPTraits>("uvRandom").addValue(1.0f);
  geom.addArray<V2fTPTraits>("uv").addSample(std::vector<V2f>(4));
  MemoryCompound arb = geom.addCompound(".arbGeomParams");
  arb.addArray<V2fTPTraits>("st").addSample(std::vector<V2f>(4));
  arb.addArray<V2dTPTraits>("map2").addSample(std::vector<V2d>(4));
  // Three components make this an attribute and not a map channel.
  arb.addArray<V3fTPTraits>("flow").addSample(std::vector<V3f>(4));
  AlembicMeshFile file;
  ASSERT_EQ(errorText(file.initArchive(builder.open(), "uv.abc")), "No error");
  EXPECT_EQ(file.voxel(0)->mapChannelNames, (std::vector<std::string>{"uv", "uvRandom", "st", "map2"}));
  // The two-double parameter is a UV set too.
  ZUtils::MeshVoxel* v = file.getVoxel(0, nullptr);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->getChannel(ZUtils::kChannelMapBase + 3));
  EXPECT_FALSE(v->getChannel(ZUtils::kChannelMapBase + 1));  // uvRandom holds no pairs
  // Attribute numbers follow the map channels.
  EXPECT_EQ(file.attributeChannelNumber("flow"), 4);
  EXPECT_TRUE(v->getChannel(ZUtils::kChannelMapBase + 4));
}

TEST(AlembicChannelNames, VelocityIsOneAttributeChannelHoweverManyMeshesHaveIt) {
  MemoryArchive builder;
  // The different z values keep the second mesh from being a copy of the first, so both carry
  // velocities of their own.
  for (const char* name : {"a", "b"})
    meshWithSets(builder.top(), name, {}, name[0] == 'a' ? 0.0f : 1.0f)
        .addArray<V3fTPTraits>(".velocities")
        .addSample(std::vector<V3f>(4));
  AlembicMeshFile file;
  ASSERT_EQ(errorText(file.initArchive(builder.open(), "v.abc")), "No error");
  EXPECT_EQ(file.voxel(0)->vectorAttributeNames.back(), "velocity");
  // Both meshes offer the name, but the table takes it once.
  EXPECT_EQ(file.attributeChannelTable(), std::vector<std::string>{"velocity"});
  EXPECT_EQ(file.getMeshSetsData()->getCount(ZUtils::kNamesAttributeChannels), 1);
}

// Records the names it is asked for and returns ten times the number of calls so far, so a result
// shows which call produced it.
struct Resolver final : ZUtils::MeshMaterialResolver {
  ZUtils::ResolvedMaterial resolve(const char* name) override {
    asked.emplace_back(name);
    return {std::string(name) + "!", static_cast<int>(asked.size()) * 10};
  }
  std::vector<std::string> asked;
};

TEST(AlembicChannelNames, AResolverIsAskedOncePerShaderSet) {
  MemoryArchive builder;
  meshWithSets(builder.top(), "a", {"x", "y"});
  Resolver resolver;
  AlembicMeshFile file;
  // Set before initArchive, because the sets are resolved while the archive is being opened. The
  // resolver is declared ahead of the file and so outlives it.
  file.setMaterialResolver(&resolver);
  ASSERT_EQ(errorText(file.initArchive(builder.open(), "r.abc")), "No error");
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"ax", "ay"}));
  EXPECT_EQ(file.resolvedSetCount(), 2u);
  // Set 1 is "ay", the second name asked for, hence 2 * 10 = 20.
  EXPECT_EQ(file.getResolvedMaterial(1).second, 20);
}

}  // namespace
