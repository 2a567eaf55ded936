/*
 * Builds small archives in memory and reads them back through IObject, checking how instances show
 * their source, how endless or lost instances fail, and how a quiet policy reports a missing
 * child.
 */
#include "import/alembic/format/abc/i_object.h"

#include <gtest/gtest.h>

#include "import/alembic/format/abc/abc.h"
#include "import/alembic/format/memory/memory_archive.h"

using namespace Alembic::Abc;
using Alembic::AbcCoreMemory::MemoryArchive;
using Alembic::AbcCoreMemory::MemoryObject;
using Alembic::Util::Exception;

namespace {

// IObject knows an instance by the one-string ".instanceSource" property; the "isInstance"
// metadata is not what it checks.
void makeInstance(MemoryObject& parent, const std::string& name, const std::string& source) {
  AbcA::MetaData metaData;
  metaData.set("isInstance", "1");
  parent.addChild(name, metaData)
      .properties()
      .addScalar<StringTPTraits>(".instanceSource")
      .addStrings({source});
}

TEST(IObjectInstances, AnInstanceShowsItsSourceUnderItsOwnPath) {
  MemoryArchive builder;
  AbcA::MetaData schema;
  schema.set("schema", "AbcGeom_Xform_v3");
  auto& group = builder.top().addChild("group", schema);
  group.addChild("leaf").properties().addScalar<Int32TPTraits>("n").addValue(5);
  makeInstance(builder.top().addChild("copies"), "copy", "/group");

  IObject copy = builder.open().getTop().getChild("copies").getChild("copy");
  ASSERT_TRUE(copy.valid());
  EXPECT_TRUE(copy.isInstanceRoot());
  EXPECT_EQ(copy.instanceSourcePath(), "/group");
  EXPECT_EQ(copy.getName(), "copy");
  // The metadata is the source's, while name and path stay the copy's.
  EXPECT_EQ(copy.getMetaData().get("schema"), "AbcGeom_Xform_v3");
  ASSERT_EQ(copy.getNumChildren(), 1u);
  IObject leaf = copy.getChild(0);
  EXPECT_EQ(leaf.getFullName(), "/copies/copy/leaf");
  EXPECT_TRUE(leaf.isInstanceDescendant());
  EXPECT_FALSE(leaf.isInstanceRoot());
  EXPECT_EQ(IInt32Property(leaf.getProperties(), "n").getValue(), 5);
  // The parent is "/copies", the object the copy was reached from, and its stored child carries
  // the source property.
  EXPECT_TRUE(copy.getParent().isChildInstance("copy"));
}

TEST(IObjectInstances, InstancesThatWouldNeverEndThrow) {
  MemoryArchive builder;
  // "/a" holds "/a/self", so the ancestor check refuses it on the first open.
  makeInstance(builder.top().addChild("a"), "self", "/a");
  auto& b = builder.top().addChild("b");
  auto& c = builder.top().addChild("c");
  makeInstance(b, "toC", "/c");
  makeInstance(c, "toB", "/b");
  makeInstance(builder.top(), "lost", "/nowhere");
  IObject top = builder.open().getTop();

  EXPECT_THROW(top.getChild("a").getChild("self"), Exception);
  EXPECT_THROW(top.getChild("lost"), Exception);
  // b/toC shows c, whose toB shows b again, whose toC would show c again.
  IObject cThroughB = top.getChild("b").getChild("toC");
  // Allowed, as only "/c" is open so far. This step adds "/b", and the next toC then finds its
  // source already in the list.
  IObject bThroughC = cThroughB.getChild("toB");
  EXPECT_EQ(bThroughC.getFullName(), "/b/toC/toB");
  EXPECT_THROW(bThroughC.getChild("toC"), Exception);
}

TEST(IObjectPolicy, QuietPolicyLeavesAnInvalidObjectWithItsReason) {
  MemoryArchive builder;
  // The child below names no policy and takes the quiet one from this parent.
  IObject top(builder.open().getTop().getPtr(), kWrapExisting, ErrorHandler::kQuietNoopPolicy);
  IObject missing(top, "missing");
  EXPECT_FALSE(missing.valid());
  EXPECT_NE(missing.getErrorHandler().getErrorLog().find("missing"), std::string::npos);
  EXPECT_EQ(missing.getNumChildren(), 0u);
  EXPECT_THROW(IObject(builder.open().getTop(), "missing"), Exception);
}

}  // namespace
