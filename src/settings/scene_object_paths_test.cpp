// The writer names objects by the GPU scene's object-tree paths: on the core's built-in
// "primitives" scene, a record of each object carries its path, and one that names no
// object carries its index alone.
#include "renderer/core/core_test_rig.h"  // first: the thread header before Direct3D

#include <gtest/gtest.h>

#include <string>

#include "settings/config_save.h"
#include "settings/json_file.h"
#include "settings/json_values.h"
#include "settings/scene_object_paths.h"

namespace {

TEST(SceneObjectPaths, RecordsNameTheirObjectsByTheSceneTreesPaths) {
  zedx::testing::CoreRig rig(32, 16);
  ASSERT_TRUE(rig.load("primitives"));
  const zedx::ObjectTree& tree = rig.core->scene().objectTree;
  const SceneObjectPaths paths(*rig.core);
  ZE::Table<DeletedObject> deleted;
  for (const char* name : {"primitives", "primitives/cube", "primitives/torus"}) {
    const int32_t node = tree.findByName(name);
    ASSERT_GE(node, 0) << name;
    EXPECT_STREQ(paths.objectPath(node).text(), name);
    deleted.append(DeletedObject{{}, node});
  }
  deleted.append(DeletedObject{{}, -1});
  deleted.append(DeletedObject{{}, 1 << 30});
  ConfigSaveImpl writer(paths);
  writer.saveDeleted(deleted);
  rapidjson::Document document;
  ASSERT_TRUE(settings::parseRapidJSONText(document, writer.finishText(), "saved").ok());
  const rapidjson::Value& records = *jsonMember(*jsonMember(document, "changes"), "deleted");
  ASSERT_EQ(records.Size(), 5u);
  EXPECT_STREQ(jsonMember(records[1], "scene_name")->GetString(), "primitives/cube");
  EXPECT_EQ(jsonMember(records[1], "object")->GetInt(), tree.findByName("primitives/cube"));
  EXPECT_FALSE(jsonMember(records[3], "scene_name"));
  EXPECT_FALSE(jsonMember(records[4], "scene_name"));
}

}  // namespace
