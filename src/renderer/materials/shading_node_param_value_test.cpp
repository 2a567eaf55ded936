/*
 * Checks the parameter values of shading nodes and the graph constants their links can name. The
 * tests set a type code with init, fill in a link or a list, then read back whether the value
 * counts as constant and what it holds. Others check that assigned lists are copies and that
 * construction over used memory leaves no stale pointer.
 */
#include "renderer/materials/shading_node_param_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_node_type.h"

namespace {

TEST(ShadingNodeParamValue, IsConstantByCode) {
  ShadingNodeParamValue v;
  v.init(ShadingCode::TexAColor);
  EXPECT_FALSE(v.isConstant());  // not linked
  v.link = -1;
  EXPECT_TRUE(v.isConstant());
  v.link = 0;
  EXPECT_FALSE(v.isConstant());
  v.init(ShadingCode::ArrTexFloat);
  EXPECT_TRUE(v.isConstant());  // empty
  // Both links are below zero, so the whole list counts as constant; changing just one of them to
  // 4 ends that.
  ShadingLinkElement links[] = {{nullptr, -2, 1}, {nullptr, -1, 0}};
  v.assignElements(links, 2, sizeof(ShadingLinkElement));
  EXPECT_TRUE(v.isConstant());
  links[1].link = 4;
  v.assignElements(links, 2, sizeof(ShadingLinkElement));
  EXPECT_FALSE(v.isConstant());
  v.init(ShadingCode::Float);
  EXPECT_TRUE(v.isConstant());
}

TEST(ShadingNodeParamValue, AssignCopiesSharedArraysAndItsOwnData) {
  ShadingNodeParamValue v;
  v.init(ShadingCode::ArrInt);
  SharedArray<int32_t> words;
  ASSERT_TRUE(words.allocate(3));
  words[0] = 4, words[1] = 5, words[2] = 6;
  v.assignWords(words);
  // Changing the source after the assignment shows that the value holds its own copy: element 0
  // must still read 4.
  words[0] = 9;
  ASSERT_EQ(v.count, 3);
  EXPECT_EQ(v.ints()[0], 4);
  SharedArray<int32_t> own;
  own.view(v.ints() + 1, 2);  // the value's own block, freed only after the copy
  v.assignWords(own);
  EXPECT_EQ(v.count, 2);
  EXPECT_EQ(v.ints()[0], 5);
  // An empty source must leave a null pointer, not just a zero count.
  v.assignWords(SharedArray<int32_t>());
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.ints(), nullptr);

  ShadingNodeParamValue t;
  t.init(ShadingCode::ArrVector);
  SharedArray<ShadingTriple> triples;
  ASSERT_TRUE(triples.allocate(1));
  triples[0] = {1, 2, 3};
  t.assignTriples(triples);
  EXPECT_EQ(t.triples()[0].z, 3);
  ShadingNodeParamValue m;
  m.init(ShadingCode::Matrix);
  EXPECT_THROW(m.assignWords(words), ZUtils::ExceptionMsg);  // not a list
}

// Values are made in memory that held anything; no pointer may keep its bytes.
TEST(ShadingNodeParamValue, StartsEmptyOverUsedMemory) {
  alignas(ShadingNodeParamValue) unsigned char memory[sizeof(ShadingNodeParamValue)];
  std::memset(memory, 0xbe, sizeof memory);
  auto* v = new (memory) ShadingNodeParamValue;
  EXPECT_EQ(v->value.array, nullptr);
  v->init(ShadingCode::ArrFloat);
  float f[] = {1, 2};
  v->assignElements(f, 2, 4);
  EXPECT_EQ(v->floats()[1], 2);
  // The object was made by placement new, so its destructor has to be called by hand.
  v->~ShadingNodeParamValue();
}

TEST(ShadingNodeParamValue, ConstantsAreNamedByNegativeLinks) {
  ShadingGraph graph(nullptr);
  EXPECT_EQ(graph.addFloatConstant(2), -1);
  EXPECT_EQ(graph.addVectorConstant(1, 2, 3), -2);
  EXPECT_EQ(graph.addAColorConstant(1, 2, 3, 4), -3);
  // Constant links count down from -1, so link L names entry -1 - L: -3 gives entry 2, the AColor,
  // while -4 would be entry 3 of only three.
  EXPECT_EQ(graph.constantOf(-3)->v[3], 4);
  EXPECT_EQ(graph.constantOf(-2)->v[3], 0);
  EXPECT_EQ(graph.constantOf(-4), nullptr);
  EXPECT_EQ(graph.constantOf(0), nullptr);
  EXPECT_EQ(graph.constantOf(kNotLinked), nullptr);
  EXPECT_EQ(shadingValueElementSize(ShadingCode::Transform), 48);
  EXPECT_EQ(shadingValueElementSize(ShadingCode::ArrTexAColor), 16);
  EXPECT_EQ(shadingValueElementSize(18), 0);
  EXPECT_EQ(shadingValueWords(ShadingCode::ArrTexFloat), 3);
  EXPECT_EQ(shadingValueWords(ShadingCode::Matrix), 9);
}

}  // namespace
