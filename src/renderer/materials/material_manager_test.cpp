// The material manager's slots, keys, list, reload, removal and upload over small
// scenes parsed over the descriptor library.
#include "renderer/materials/testing/material_bed.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "renderer/gpu/testing/captured_log.h"
#include "plugin/parameter_readers.h"

namespace {

// Drives the material manager through small scene texts: parse() builds the scene in the bed,
// materialId() converts a plug-in by name on first use, and the checks then read the record
// tables, side records, keys, list and upload counts. The expected ids depend on conversion order,
// since slots are handed out from 0 as plug-ins are asked for. A BRDF's id is the complement of
// its slot, so slot 0 reads as -1 and slot 1 as -2, while a multi-material gets an id of 0 or
// more. Reloads, removals and uploads act on slots made earlier in the same test.
constexpr int32_t kNone = MaterialManager::kUnassigned;

class Materials : public ::testing::Test {
 protected:
  // The assertion inside returns only from parse(), so a test goes on after a scene with errors.
  // The scene's own messages are gathered first so that the failure shows them next to the text.
  void parse(const std::string& text) {
    int errors = bed_.parse(text);
    std::string all;
    for (const auto& e : bed_.scene()->errors()) all += e.text().c_str() + std::string("\n");
    ASSERT_EQ(errors, 0) << text << all;
  }
  MaterialManager& m() { return bed_.manager(); }
  MaterialBed bed_{PROSKET_SHELLDESCS_LIB};
};

// Offsets and values of every default that is not zero, written from the record
// tables rather than from the struct.
struct DefaultWord {
  int offset;
  bool isFloat;
  float f;
  int32_t i;
};

// Lists only the non-zero words; an offset that is absent here is expected to be zero.
std::vector<DefaultWord> defaultBRDFWords() {
  std::vector<DefaultWord> w;
  auto f = [&](int at, float v) { w.push_back({at, true, v, 0}); };
  auto i = [&](int at, int32_t v) { w.push_back({at, false, 0, v}); };
  i(0, -1);
  // Nine groups of 16 bytes start at offset 4 and the last word of each is -1: k = 0 gives offset
  // 16, k = 8 gives 144. The groups end at 148, where the first texture record begins.
  for (int k = 0; k < 9; ++k) i(4 + 16 * k + 12, -1);
  f(52, 1);
  f(84, 1.6f);
  f(116, 1);
  f(132, 1);
  // Texture records: offset, scalar, first colour component.
  struct Tex {
    int at;
    bool scalar;
    float first;
  };
  // A texture record takes 56 bytes, so neighbours differ by that much, as 148 and 204 do. The one
  // gap is after the record at 596, which ends at 652 while the next begins at 680; the word at
  // 676 lies in it.
  const Tex textures[] = {{148, false, 0}, {204, true, 1}, {260, false, 0}, {316, true, 1}, {372, false, 0},
                          {428, true, 1},  {484, true, 1}, {540, true, 0},  {596, true, 0}, {680, false, 0},
                          {736, true, 0},  {792, true, 0}, {848, true, 0},  {904, true, 0}};
  for (const Tex& t : textures) {
    if (t.scalar) i(t.at, 4);
    if (t.first != 0) f(t.at + 4, t.first);
    i(t.at + 20, -1);
    f(t.at + 24, 1);
    f(t.at + 32, 1);
    f(t.at + 36, 1);
    f(t.at + 40, 1);
    f(t.at + 44, 1);
  }
  f(676, 2);
  f(960, 1);
  for (int at = 964; at <= 976; at += 4) i(at, -1);
  f(996, 1);
  f(1000, 1);
  f(1004, 1);
  f(1008, 1);
  f(1012, 1);
  return w;
}

TEST_F(Materials, DefaultBRDFRecordMatchesTheTablesByteForByte) {
  std::vector<uint8_t> expected(1016, 0);
  for (const DefaultWord& d : defaultBRDFWords()) {
    // Floats are compared by their bits, so a default of -0 in place of 0 would fail too.
    int32_t bits = d.isFloat ? std::bit_cast<int32_t>(d.f) : d.i;
    std::memcpy(&expected[d.offset], &bits, 4);
  }
  int32_t index = kNone;
  m().allocateBRDF(index);
  ASSERT_EQ(index, 0);
  std::vector<uint8_t> got(1016);
  std::memcpy(got.data(), &m().brdf(0), 1016);
  // Comparing word by word, rather than the whole record at once, lets a failure name the offset
  // that differs.
  for (int at = 0; at < 1016; at += 4) {
    int32_t a, b;
    std::memcpy(&a, &got[at], 4);
    std::memcpy(&b, &expected[at], 4);
    EXPECT_EQ(a, b) << "offset " << at;
  }
  // An assigned index is left alone.
  int32_t same = index;
  m().allocateBRDF(same);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(m().brdfCount(), 1);

  int32_t material = kNone;
  m().allocateMaterial(material);
  const HLSLMaterialData& r = m().material(material);
  EXPECT_EQ(r.flags, 0);
  EXPECT_EQ(r.brdfID, kNone);
  EXPECT_EQ(r.maxMtlMultiID, -1);
  // The empty entries must be kUnassigned and not 0, because 0 is the id of the first material
  // record.
  for (int32_t id : r.mtlMultiIDs) EXPECT_EQ(id, kNone);
}

TEST_F(Materials, FirstBRDFIsMinusOneAndAFreedIndexIsReused) {
  parse("BRDFDiffuse a { color = Color(0.5, 0.5, 0.5); }\nBRDFDiffuse b { }\nBRDFDiffuse c { }\n");
  // Conversion happens on request: a takes slot 0 and b slot 1, while c has no slot until it is
  // asked for below.
  EXPECT_EQ(bed_.materialId("a"), -1);
  EXPECT_EQ(bed_.materialId("b"), -2);
  m().removeMaterial(-2);
  // Removing twice does not hand the slot out twice.
  m().removeMaterial(-2);
  ASSERT_TRUE(bed_.upload());
  // The freed slot 1 still counts, because the table keeps its length when a slot is removed.
  EXPECT_EQ(m().brdfUploadCount(), 2);
  EXPECT_EQ(bed_.materialId("c"), -2);
  int32_t next = kNone;
  m().allocateBRDF(next);
  // Slots 0 and 1 are held by a and c. Had the second removal freed slot 1 again, this would
  // return 1.
  EXPECT_EQ(next, 2);
  // The removed plug-in converts again into a fresh slot.
  m().removeMaterial(-1);
  EXPECT_EQ(bed_.materialId("a"), -1);
}

TEST_F(Materials, FlagsOfIdsOutsideTheTablesAreTheDefaultWord) {
  parse("BRDFGlass g { }\nMtlSingleBRDF sg { brdf = g; }\nMtlMulti multi { mtls_list = List(sg); }\n");
  int32_t id = bed_.materialId("multi");
  ASSERT_EQ(id, 0);
  // The multi-material has no refraction of its own; the flag comes up from the glass BRDF through
  // its sub-material.
  EXPECT_EQ(m().getMaterialFlags(0), kSideRefraction);
  EXPECT_EQ(m().getMaterialFlags(-1), kSideRefraction);
  // With one material and one BRDF, the last two are the first ids past each table: 1 and ~1 = -2.
  for (int32_t outside : {kNone, m().materialCount(), ~m().brdfCount()}) {
    EXPECT_EQ(m().getMaterialFlags(outside), 0) << outside;
    EXPECT_EQ(m().getRecord(outside)[0], 0) << outside;
  }
  // What the top-level structure reads is the side flags' first byte.
  EXPECT_EQ(m().getRecord(0)[0], kSideRefraction);
  EXPECT_EQ(m().getRecord(-1)[0], kSideRefraction);
}

TEST_F(Materials, NodesSharingAMaterialGetOneIdAndOneEntryAndAssetsKeepNamesApart) {
  parse("BRDFDiffuse d { }\nMtlSingleBRDF m { brdf = d; }\n"
        "Node n1 { material = m; }\nNode n2 { material = m; }\n");
  PluginLoadContext context;
  int32_t a = kNone, b = kNone;
  m().getMaterialIndex(a, zedx::getPluginParam(bed_.instance("n1"), "material"), context);
  m().getMaterialIndex(b, zedx::getPluginParam(bed_.instance("n2"), "material"), context);
  // MtlSingleBRDF gets no record of its own, so its id is the complement of the BRDF slot it leads
  // to.
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, a);
  ASSERT_EQ(m().materialList().count(), 1);
  EXPECT_EQ(m().materialList()[0].id, -1);
  EXPECT_STREQ(m().materialList()[0].name.c_str(), "m");
  EXPECT_EQ(m().findIndexById(uint32_t(-1)), 0);
  EXPECT_EQ(m().findIndexById(5), -1);

  // Under asset number 1 neither m nor d has a key yet, so d is converted a second time, into BRDF
  // slot 1.
  int32_t other = bed_.materialId("m", 1);
  EXPECT_EQ(other, -2);
  EXPECT_EQ(m().materialList().count(), 2);
  EXPECT_EQ(m().brdfCount(), 2);
}

TEST_F(Materials, DisplayNameIsSceneNameElseTheInstanceName) {
  parse("BRDFDiffuse d { }\nMtlSingleBRDF named { brdf = d; scene_name = List(\"Chair\"); }\n"
        "MtlSingleBRDF empty { brdf = d; scene_name = List(\"\"); }\n"
        "MtlSingleBRDF plain { brdf = d; }\n");
  bed_.materialId("named");
  // An empty scene_name string counts as no name, hence the instance name in the list.
  bed_.materialId("empty");
  bed_.materialId("plain");
  ASSERT_EQ(m().materialList().count(), 3);
  EXPECT_STREQ(m().materialList()[0].name.c_str(), "Chair");
  EXPECT_STREQ(m().materialList()[1].name.c_str(), "empty");
  EXPECT_STREQ(m().materialList()[2].name.c_str(), "plain");
  // All three end at one BRDF: one slot, three entries with its id.
  for (const auto& e : m().materialList()) EXPECT_EQ(e.id, -1);
  // Three entries share the id -1 and the lookup answers with the position of the first.
  EXPECT_EQ(m().findIndexById(uint32_t(-1)), 0);
}

TEST_F(Materials, FailedConversionIsCachedAndListed) {
  zedx::testing::CapturedLog log;
  parse("TexChecker notAMaterial { }\n");
  EXPECT_EQ(bed_.materialId("notAMaterial"), kNone);
  // The second request finds the key stored with kNone, so nothing is converted and the message is
  // logged just once.
  EXPECT_EQ(bed_.materialId("notAMaterial"), kNone);
  EXPECT_EQ(log.count("Unsupported or unexpected plug-in type TexChecker (plug-in notAMaterial), while loading "
                      "material notAMaterial."),
            1);
  ASSERT_EQ(m().materialList().count(), 1);
  EXPECT_EQ(m().materialList()[0].id, kNone);
}

TEST_F(Materials, EmptyUploadReleasesEveryBuffer) {
  ASSERT_TRUE(bed_.upload());
  EXPECT_EQ(m().materialUploadCount(), 0);
  EXPECT_EQ(m().brdfUploadCount(), 0);
  parse("BRDFGlass g { }\nMtlSingleBRDF sg { brdf = g; }\nMtlMulti multi { mtls_list = List(sg); }\n");
  bed_.materialId("multi");
  ASSERT_TRUE(bed_.upload());
  for (int d = 0; d < m().deviceCount(); ++d) {
    EXPECT_TRUE(m().deviceBuffers(d).materialsGPU);
    EXPECT_TRUE(m().deviceBuffers(d).brdfsCPU);
  }
  m().clear();
  EXPECT_EQ(m().keyCount(), 0);
  // Each stored key holds a reference to its name; a count above 0 would mean that clear() dropped
  // a key without releasing it.
  EXPECT_EQ(bed_.names().namesInUse(), 0);
  ASSERT_TRUE(bed_.upload());
  for (int d = 0; d < m().deviceCount(); ++d) {
    auto& b = m().deviceBuffers(d);
    EXPECT_FALSE(b.materialsCPU || b.materialsGPU || b.brdfsCPU || b.brdfsGPU);
  }
  EXPECT_EQ(bed_.graphs().graphCount(), 0);
}

TEST_F(Materials, ReloadKeepsTheBitmapSlotAndRemovalForgetsTheKey) {
  parse("BitmapBuffer buf { file = \"/nonexistent/reload.png\"; }\n"
        "TexBitmap bmp { bitmap = buf; }\n"
        "BRDFDiffuse d { color_tex = bmp; }\n");
  int32_t id = bed_.materialId("d");
  ASSERT_EQ(id, -1);
  // The bitmap gets a slot number although its file does not exist, which is all the comparison
  // after the reload needs.
  int32_t slot = bed_.brdfOf(id).diffuseColor.textureID;
  ASSERT_GE(slot, 0);
  // The queue has to be empty before the reload, or a request left from the first load would look
  // like a new one.
  bed_.textures().waitForAll(false);
  ASSERT_EQ(bed_.textures().census().queued, 0);
  // Reset so that the 1 seen below can come only from the reload.
  m().dirty = 0;
  PluginLoadContext context;
  m().loadMaterial(id, bed_.instance("d"), context);
  EXPECT_EQ(m().dirty, 1);
  EXPECT_EQ(bed_.brdfOf(id).diffuseColor.textureID, slot);
  // Found by name, not requested anew.
  EXPECT_EQ(bed_.textures().census().queued, 0);
  // Still one reference: the reload replaces what the slot held and does not add to it.
  EXPECT_EQ(m().brdfSide(0)->textures.count(), 1);

  // Ids outside the tables are ignored.
  m().loadMaterial(-5, bed_.instance("d"), context);
  m().removeMaterial(7);
  m().removeMaterial(id);
  EXPECT_EQ(m().keyCount(), 0);
  // The side record outlives the removal, emptied of its textures and graph, so it can still be
  // read here.
  EXPECT_EQ(m().brdfSide(0)->textures.count(), 0);
  EXPECT_EQ(m().brdfSide(0)->graph, nullptr);
  // The list keeps the removed id.
  EXPECT_EQ(m().materialList().count(), 1);
}

}  // namespace
