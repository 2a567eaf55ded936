// Instance ids of a plug-in manager: ids given out are unique and never 0, also once
// an instance holds the largest id or the last id is set out of range.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "plugin/plugin_manager_impl.h"
#include "zeth/plugin.h"

namespace {

class PluginIds : public ::testing::Test {
 protected:
  void SetUp() override {
    plugins_ = newDefaultPluginManager();
    ASSERT_NE(plugins_->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr), nullptr);
  }
  void TearDown() override {
    plugins_->deleteAllPlugins();
    plugins_->release();
  }

  Plugin* make(uint64_t id) { return plugins_->newPlugin("UVWGenChannel", nullptr, id); }

  DefaultPluginManager* plugins_ = nullptr;
};

TEST_F(PluginIds, IdsGivenOutStayUniqueFromEveryLastId) {
  struct Case {
    const char* what;
    uint64_t taken;  // an instance made with this id first, 0 for none
    int64_t last;    // the last id set before, when no instance was made
  };
  const Case cases[] = {
      {"an instance at the largest id", uint64_t(INT64_MAX), 0},
      {"an instance at the largest id but one", uint64_t(INT64_MAX) - 1, 0},
      {"last id the largest", 0, INT64_MAX},
      {"last id negative", 0, -5},
      {"last id the smallest", 0, INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plugins_->deleteAllPlugins();
    std::set<uint64_t> ids;
    if (c.taken) {
      Plugin* first = make(c.taken);
      ASSERT_NE(first, nullptr);
      ids.insert(c.taken);
    } else {
      plugins_->setLastPluginId(c.last);
    }
    ASSERT_NE(make(1), nullptr);  // the id a restart would take first
    ids.insert(1);
    for (int k = 0; k < 4; ++k) {
      Plugin* p = make(0);
      ASSERT_NE(p, nullptr);
      const uint64_t id = p->getInstanceId();
      EXPECT_NE(id, 0u);
      EXPECT_LE(id, uint64_t(INT64_MAX));
      EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
      EXPECT_EQ(plugins_->findPluginById(id), p);
    }
  }
}

}  // namespace
