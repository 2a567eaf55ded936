/*
 * Exercises the asset lookup against real files in a temporary directory. The tests create files
 * with touch, resolve names through a shared record and compare the answers with full paths. Since
 * the record caches what it has answered, the order of steps within a test matters: a file created
 * or removed after a lookup does not change that name's answer. The cases cover search order,
 * caching, a missing scene folder, letter case, replaced entries and concurrent use.
 */
#include "foundation/asset_search_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ZUtils::AssetSearchPaths;
using ZUtils::RefString;

// Gives each test a directory of its own, named by process id and test name so that parallel runs
// do not collide. The record starts with root_/scene as its scene folder and no search folders,
// and TearDown removes the whole tree.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("asset_paths_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_ / "scene");
    record_.sceneFolder = RefString(at("scene").c_str());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string at(const std::string& name) const { return (root_ / name).string(); }
  void touch(const std::string& name) const {
    // Parent folders are made on demand, so a test can name a nested file directly.
    std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
    std::ofstream(at(name)) << "x";
  }
  // Folders are searched in the order of these calls, which SearchOrder relies on.
  void addSearchFolder(const std::string& name) {
    std::filesystem::create_directories(at(name));
    record_.searchFolders.append(RefString(at(name).c_str()));
  }
  std::string resolve(const char* name) { return AssetSearchPaths::resolvePath(record_, name).text(); }

  std::filesystem::path root_;
  AssetSearchPaths record_;
};

TEST_F(Resolver, SearchOrder) {
  addSearchFolder("first");
  addSearchFolder("second");
  touch("scene/tex/beside.png");
  touch("scene/byname.png");
  touch("first/byname.png");
  touch("first/infirst.png");
  touch("second/infirst.png");
  touch("second/insecond.png");
  touch("elsewhere/absolute.png");

  // The relative path beside the scene comes first.
  EXPECT_EQ(resolve("tex\\beside.png"), at("scene/tex/beside.png"));
  // Then the file name alone, in the scene folder, then each search folder in order.
  EXPECT_EQ(resolve("C:\\old\\place\\byname.png"), at("scene/byname.png"));
  // The file is in both search folders and scene/lost does not exist, so the folder added first
  // decides.
  EXPECT_EQ(resolve("lost/infirst.png"), at("first/infirst.png"));
  EXPECT_EQ(resolve("lost/insecond.png"), at("second/insecond.png"));
  // An existing absolute path is taken as it is.
  EXPECT_EQ(resolve(at("elsewhere/absolute.png").c_str()), at("elsewhere/absolute.png"));
  // Nothing anywhere: the name comes back unchanged.
  EXPECT_EQ(resolve("C:\\nowhere\\gone.png"), "C:\\nowhere\\gone.png");
}

TEST_F(Resolver, MissesAreCachedAndNeverLookedUpAgain) {
  EXPECT_EQ(resolve("late.png"), "late.png");
  // A miss is an entry with a null path, which differs from having no entry at all.
  auto it = record_.cache.find("late.png");
  ASSERT_FALSE(it.atEnd());
  EXPECT_EQ(it.value().c_str(), nullptr);

  // The file now exists, yet the stored miss still answers.
  touch("scene/late.png");
  EXPECT_EQ(resolve("late.png"), "late.png");

  // Hits are cached too: the answer stays after the file is gone.
  touch("scene/kept.png");
  EXPECT_EQ(resolve("kept.png"), at("scene/kept.png"));
  std::filesystem::remove(at("scene/kept.png"));
  EXPECT_EQ(resolve("kept.png"), at("scene/kept.png"));
}

TEST_F(Resolver, WithoutASceneFolderNamesPassThroughUncached) {
  record_.sceneFolder = RefString();
  touch("scene/a.png");
  EXPECT_EQ(resolve("a.png"), "a.png");
  // Without a scene folder the lookup returns before it reaches the cache. No miss is recorded, so
  // the same name can still be found once a folder is set.
  EXPECT_TRUE(record_.cache.empty());
}

TEST_F(Resolver, CaseInsensitiveFallback) {
  touch("scene/Textures/Wood.PNG");
  // Both the backslash and the case differ from the disk: the path is normalized first, then each
  // component is matched by scanning its folder.
  EXPECT_EQ(resolve("textures\\wood.png"), at("scene/Textures/Wood.PNG"));
  addSearchFolder("Maps");
  touch("Maps/Bump.Exr");
  // The drive path does not exist, so the bare name BUMP.exr is tried and matches Bump.Exr in the
  // search folder.
  EXPECT_EQ(resolve("D:\\x\\BUMP.exr"), at("Maps/Bump.Exr"));
  // An exact match wins over a case-folded one.
  touch("scene/Textures/wood.png");
  // A new record has an empty cache, so this answer has to come from the disk, where both
  // spellings now exist.
  AssetSearchPaths fresh;
  fresh.sceneFolder = record_.sceneFolder;
  EXPECT_EQ(std::string(AssetSearchPaths::resolvePath(fresh, "Textures/wood.png").text()),
            at("scene/Textures/wood.png"));
}

TEST_F(Resolver, AddEntryReplacesAnAnswer) {
  // This path need not exist, because a cached answer is returned without a look at the disk.
  AssetSearchPaths::addEntry(record_, "x.png", RefString("/somewhere/x.png"));
  EXPECT_EQ(resolve("x.png"), "/somewhere/x.png");
  // A null path turns the stored hit into a miss, and the name comes back unchanged.
  AssetSearchPaths::addEntry(record_, "x.png", RefString());
  EXPECT_EQ(resolve("x.png"), "x.png");
}

// Eight threads share one record, so first searches, cache hits and insertions of the same names
// overlap.
TEST_F(Resolver, ConcurrentLookupsAgree) {
  touch("scene/shared.png");
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        RefString a = AssetSearchPaths::resolvePath(record_, "shared.png");
        // Five missing names come round ten times per thread, which mixes the storing of misses
        // with reading them back.
        RefString b = AssetSearchPaths::resolvePath(record_, ("miss" + std::to_string(i % 5)).c_str());
        // Each thread writes its own slot of a vector sized beforehand, and the slots are read
        // after the joins, so they need no lock.
        if (i == 49) answers[t] = a.text();
      }
    });
  for (auto& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, at("scene/shared.png"));
}

}  // namespace
