// The IES profile cache: one read per path, counted references, failed entries, the
// summary, and the profile textures every device holds against the baker's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "renderer/lights/ies_file.h"
#include "renderer/lights/ies_texture.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/lights/testing/light_bed.h"
#include "renderer/textures/testing/texture_testing.h"

namespace zedx {
namespace {

// Before the device layer makes its adapters: every texture is checked on both.
const int kTwoAdapters = setenv("SWD_ADAPTERS", "2", 1);

// The fixture directory is fixed by a macro when the test is built.
std::string fixture(const char* name) {
  return std::string(PROSKET_IES_DATA_DIR) + "/" + name;
}

// A rectangular luminaire 1 x 2 x 0.5 in the file's units.
std::string writeProfile(const char* name, int units) {
  const std::string path = ::testing::TempDir() + name;
  // The units field is 1 for feet and 2 for metres; the three sizes follow it. One horizontal
  // angle and three vertical ones carry the candela values 100, 80 and 10. The temporary stream
  // closes at the end of the statement, so the file is complete before its path is returned.
  std::ofstream(path) << "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3 1 1 " << units
                      << " 1 2 0.5\n1 1 10\n0 45 90\n0\n100 80 10\n";
  return path;
}

TEST(PhotometricFileManager, ThePathIsReadOnceAndCountedPerReference) {
  // With neither pool nor texture manager only the reading, the summary and the counting are
  // exercised.
  PhotometricFileManager m(nullptr, nullptr);
  const std::string path = fixture("downlight_type_c.ies");
  RefCountedID a = m.loadIESFile(path.c_str(), nullptr);
  RefCountedID b = m.loadIESFile(path.c_str(), nullptr);
  EXPECT_EQ(a.index(), b.index());
  EXPECT_EQ(m.entry(a.index())->refCount, 2);
  // The second load found the path in the name table, so it added a reference without reading.
  EXPECT_EQ(m.filesRead(), 1);
  EXPECT_TRUE(m.isLoaded(a));
  RefCountedID c = a;  // a copy is one more reference
  EXPECT_EQ(m.entry(a.index())->refCount, 3);
  c.reset();
  b.reset();
  // Three references less the two just reset leave a, and the entry stays live.
  EXPECT_EQ(m.entry(a.index())->refCount, 1);
  EXPECT_EQ(m.liveCount(), 1);
}

TEST(PhotometricFileManager, TheLastReleaseFreesTheIndexForTheNextPath) {
  PhotometricFileManager m(nullptr, nullptr);
  RefCountedID a = m.loadIESFile(fixture("downlight_type_c.ies").c_str(), nullptr);
  RefCountedID b = m.loadIESFile(fixture("floodlight_type_b.ies").c_str(), nullptr);
  const int32_t freed = a.index();
  // a holds the only reference to its entry, so this frees index 0 while b keeps index 1.
  a.reset();
  EXPECT_EQ(m.liveCount(), 1);
  EXPECT_EQ(m.entry(freed)->refCount, 0);
  EXPECT_STREQ(m.entry(freed)->name.text(), "");
  RefCountedID c = m.loadIESFile(fixture("type_b_cos2.ies").c_str(), nullptr);
  EXPECT_EQ(c.index(), freed);
  // The third path went into the freed index 0, so no index beyond 1 was needed.
  EXPECT_EQ(m.highestIndex(), 1);
  // Releasing an index that is not an entry does nothing.
  m.release(-1);
  // Only two entries exist, so 40 lies past the end of the table.
  m.release(40);
  EXPECT_EQ(m.liveCount(), 2);
}

TEST(PhotometricFileManager, AMissingFileStaysFailedUntilReleased) {
  testing::LogCapture log;
  PhotometricFileManager m(nullptr, nullptr);
  const std::string missing = ::testing::TempDir() + "no_such_profile.ies";
  RefCountedID a = m.loadIESFile(missing.c_str(), nullptr);
  // Valid means only that the id refers to an entry; whether the file could be read is what
  // isLoaded tells.
  ASSERT_TRUE(a.valid());
  EXPECT_FALSE(m.isLoaded(a));
  EXPECT_EQ(m.summary(a).maxCandela, 0.0f);
  EXPECT_EQ(log.count("Error loading IES file '" + missing + "' : "), 1);
  RefCountedID b = m.loadIESFile(missing.c_str(), nullptr);
  EXPECT_EQ(b.index(), a.index());
  // The failed entry is still in the name table, so the second load neither reads nor logs again.
  EXPECT_EQ(log.count("Error loading IES file"), 1);
  EXPECT_EQ(m.filesRead(), 1);
  // Both references have to go before the path is forgotten; with one left, the next load would
  // find the failed entry again.
  a.reset();
  b.reset();
  RefCountedID c = m.loadIESFile(missing.c_str(), nullptr);
  EXPECT_EQ(m.filesRead(), 2);
  EXPECT_EQ(log.count("Error loading IES file"), 2);
  // The timer around a first load logs its line even when the reading fails.
  EXPECT_TRUE(log.has("Loading IES file took "));
}

TEST(PhotometricFileManager, FeetBecomeMetres) {
  PhotometricFileManager m(nullptr, nullptr);
  RefCountedID feet = m.loadIESFile(writeProfile("feet.ies", 1).c_str(), nullptr);
  RefCountedID metres = m.loadIESFile(writeProfile("metres.ies", 2).c_str(), nullptr);
  ASSERT_TRUE(m.isLoaded(feet) && m.isLoaded(metres));
  const PhotometricSummary& f = m.summary(feet);
  const PhotometricSummary& s = m.summary(metres);
  EXPECT_EQ(f.shape, s.shape);
  EXPECT_FLOAT_EQ(s.width, 1.0f);
  EXPECT_FLOAT_EQ(f.width, 0.3048f);
  // The file says 2, so in feet this is 2 * 0.3048 = 0.6096 metres.
  EXPECT_FLOAT_EQ(f.length, 2 * 0.3048f);
  EXPECT_FLOAT_EQ(f.height, 0.5f * 0.3048f);
  // The unit scales sizes only; intensities stay as the file gives them.
  EXPECT_EQ(f.maxCandela, s.maxCandela);
}

// Takes each readable fixture through the cache and compares summary and texture with values
// computed directly from the same file.
TEST(PhotometricFileManager, TexturesOnEveryDeviceAreTheBakersBitForBit) {
  // Declared before the manager, so the pool and textures that m points to are destroyed after it.
  zedx::testing::TextureBed bed(0);
  ASSERT_GE(bed.devices.count(), 1);
  PhotometricFileManager m(bed.pool, bed.manager.get());
  int files = 0;
  for (const auto& item : std::filesystem::directory_iterator(PROSKET_IES_DATA_DIR)) {
    const std::string path = item.path().string();
    SCOPED_TRACE(path);
    ZUtils::IESProfile profile;
    // A fixture that does not parse is skipped, and the count at the end keeps the test from
    // passing with too few files compared.
    if (ZUtils::parseIESFile(profile, path.c_str())) continue;
    ++files;
    IESProfileTexture expected;
    // The expected texels come from one thread without a pool, while the manager may bake on the
    // bed's pool, so equal bytes also show that threading does not change the result.
    ASSERT_FALSE(bakeIESProfileTexture(profile, nullptr, 1, expected));
    const PhotometricSummary want = summarizeIESProfile(profile);

    // The id lives for one pass of the loop, so its entry is released before the next file is
    // loaded.
    RefCountedID id = m.loadIESFile(path.c_str(), nullptr);
    ASSERT_TRUE(m.isLoaded(id));
    const PhotometricSummary& got = m.summary(id);
    EXPECT_EQ(got.shape, want.shape);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.length, want.length);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.diameter, want.diameter);
    EXPECT_EQ(got.lumens, profile.lumens);
    EXPECT_EQ(got.maxCandela, profile.maxCandela);
    EXPECT_EQ(got.integratedLightPower, want.integratedLightPower);
    // A rotationally symmetric profile must be exactly one that bakes to a single row.
    EXPECT_EQ(m.entry(id.index())->symmetric, expected.height == 1);

    const TextureSlot* slot = bed.manager->slotRecord(m.entry(id.index())->texture.slot());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(int(slot->width), expected.width);
    EXPECT_EQ(int(slot->height), expected.height);
    // The slot keeps one resource per device, and each is read back separately.
    for (int d = 0; d < bed.devices.count(); ++d) {
      const std::vector<uint8_t> texels = zedx::testing::readTexels(bed.devices[d], slot->resources[d].get());
      // Must stop the test on a mismatch, as memcmp below reads this many bytes from both buffers.
      ASSERT_EQ(texels.size(), expected.texels.size() * sizeof(float)) << "device " << d;
      EXPECT_EQ(std::memcmp(texels.data(), expected.texels.data(), texels.size()), 0) << "device " << d;
    }
  }
  EXPECT_GE(files, 5);
}

}  // namespace
}  // namespace zedx
