// From shader links and face ids to BRDF records: the link kinds, the multi-material
// wrap table, nested and broken tables, and the grey fallback.
#include "renderer/shaders/brdf/material_lookup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "renderer/materials/material_manager.h"

namespace zedx {
namespace {

constexpr int32_t kUnset = 2147483647;

HLSLMaterialData multi(bool wrap, int32_t maxId) {
  HLSLMaterialData m;
  MaterialManager::writeDefaultMaterial(m);
  m.flags = 1 | (wrap ? 2 : 0);
  m.maxMtlMultiID = maxId;
  return m;
}

TEST(MaterialLookup, MultiMaterialWrapTable) {
  struct Row {
    bool wrap;
    int32_t maxId;
    int32_t face;
    int32_t slot;
  };
  const Row rows[] = {
      // wrapped modulo max + 1, 32 for -1, as a non-negative remainder
      {true, -1, 0, 0},     {true, -1, 31, 31},  {true, -1, 32, 0},        {true, -1, 69, 5},
      {true, -1, -1, 31},   {true, 2, 3, 0},     {true, 2, 5, 2},          {true, 2, -1, 2},
      {true, 0, 7, 0},      {true, -1, INT_MIN, 0}, {true, 2, INT_MAX, 1},
      // a list value past 31 widens the modulus, but no entry lies past 31
      {true, 40, 31, 31},   {true, 40, 35, -1},  {true, 40, 41, 0},        {true, 40, -6, -1},
      // unwrapped: 0 to 31 and at most max (any when -1)
      {false, -1, 0, 0},    {false, -1, 31, 31}, {false, -1, 32, -1},      {false, -1, -1, -1},
      {false, 2, 2, 2},     {false, 2, 3, -1},   {false, 40, 31, 31},      {false, 40, 35, -1},
      {false, 0, 0, 0},     {false, 0, 1, -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(multiMaterialSlot(multi(r.wrap, r.maxId), r.face), r.slot)
        << (r.wrap ? "wrap" : "no wrap") << " max " << r.maxId << " face " << r.face;
  }
}

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    brdfs_.resize(3);
    for (HLSLBRDFData& b : brdfs_) MaterialManager::writeDefaultBRDF(b);
    for (int i = 0; i < 3; ++i) brdfs_[i].diffuseColor.color = {0.1f * (i + 1), 0, 0};
    mtls_.resize(4);
    // 0: a plain material on BRDF 2
    MaterialManager::writeDefaultMaterial(mtls_[0]);
    mtls_[0].brdfID = 2;
    // 1: multi: 0 -> BRDF 1, 1 -> material 0, 2 -> nothing, 3 -> BRDF 7 (past the table)
    mtls_[1] = multi(false, 3);
    mtls_[1].mtlMultiIDs[0] = ~1;
    mtls_[1].mtlMultiIDs[1] = 0;
    mtls_[1].mtlMultiIDs[3] = ~7;
    // 2: multi whose entry 0 is the multi 1 (the face id goes on down)
    mtls_[2] = multi(true, -1);
    mtls_[2].mtlMultiIDs[0] = 1;
    mtls_[2].mtlMultiIDs[1] = 1;
    // 3: a table that points at itself
    mtls_[3] = multi(false, -1);
    mtls_[3].mtlMultiIDs[0] = 3;
    tables_ = {mtls_.data(), uint32_t(mtls_.size()), brdfs_.data(), uint32_t(brdfs_.size())};
  }
  std::vector<HLSLMaterialData> mtls_;
  std::vector<HLSLBRDFData> brdfs_;
  MaterialTables tables_;
};

TEST_F(Lookup, LinkKindsAndRanges) {
  struct Row {
    uint32_t link;
    int32_t face;
    int32_t brdf;
  };
  const Row rows[] = {
      {0x2000000u | 1, 0, 1},  {0x2000000u | 2, 9, 2},  {0x2000000u | 3, 0, kNoBRDF},  // past the table
      {0x3000000u, 0, kNoBRDF}, {0x5000000u, 0, kNoBRDF}, {0u, 0, kNoBRDF},  {0x6000000u | 1, 0, kNoBRDF},
      {0x4000000u | 0, 5, 2},  {0x4000000u | 4, 0, kNoBRDF},
      // the top-level code's flag bits 27 and 28 do not change the kind
      {0x18000000u | 0x2000000u | 1, 0, 1},
      {0x4000000u | 1, 0, 1},  {0x4000000u | 1, 1, 2},  {0x4000000u | 1, 2, kNoBRDF}, {0x4000000u | 1, 3, kNoBRDF},
      {0x4000000u | 1, 4, kNoBRDF},
      {0x4000000u | 2, 32, kNoBRDF},  // wrapped to 0, then face 32 in multi 1 (unwrapped, max 3): nothing
      {0x4000000u | 2, 0, 1},
      {0x4000000u | 2, 1, 2},   {0x4000000u | 3, 0, kNoBRDF},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(lookupBRDFIndex(tables_, r.link, r.face), r.brdf) << std::hex << r.link << std::dec << " face " << r.face;
  }
  EXPECT_EQ(lookupMaterialId(tables_, ~0, 0), 0);
  EXPECT_EQ(lookupMaterialId(tables_, kUnset, 0), kNoBRDF);
  EXPECT_EQ(lookupMaterialId(tables_, int32_t(~kUnset), 0), kNoBRDF);
  EXPECT_EQ(lookupMaterialId(tables_, 1, 1), 2);
}

TEST_F(Lookup, NoneShadesGreyDiffuse) {
  EXPECT_EQ(&lookupBRDF(tables_, 0x2000000u | 1, 0), &brdfs_[1]);
  const HLSLBRDFData& grey = lookupBRDF(tables_, 0x5000000u, 0);
  EXPECT_EQ(&grey, &greyDiffuseBRDF());
  EXPECT_EQ(&lookupBRDF({}, 0x2000000u, 0), &greyDiffuseBRDF()) << "empty tables";
  // the manager's default record, painted grey and solid
  HLSLBRDFData expected;
  MaterialManager::writeDefaultBRDF(expected);
  expected.diffuseColor.color = {0.5f, 0.5f, 0.5f};
  expected.opacity.color = {1, 0, 0};
  EXPECT_EQ(std::memcmp(&expected, &grey, sizeof grey), 0);
}

}  // namespace
}  // namespace zedx
