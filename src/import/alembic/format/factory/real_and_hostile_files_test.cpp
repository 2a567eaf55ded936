// Files as real writers and hostile ones make them: HDF5 samplings with defaulted counts,
// layers that fail, a FIFO named .abc, one sample group named by many properties.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/format/geom/abc_geom.h"
#include "import/alembic/format/testing/archive_walk.h"
#include "import/alembic/format/testing/peak_memory.h"

using namespace Alembic::AbcGeom;
using Alembic::AbcCoreFactory::IFactory;

namespace {

std::string reference(const std::string& name) { return std::string(PROSKET_ALEMBIC_DATA) + "/" + name; }

TEST(RealFiles, HDF5SamplingsWithoutTheirDefaultCountsAndLaterSamples) {
  IFactory::CoreType type = IFactory::kUnknown;
  IArchive archive = IFactory().getArchive(reference("h_hdf5.abc"), type);
  ASSERT_TRUE(archive.valid()) << archive.getErrorHandler().getErrorLog();
  EXPECT_EQ(type, IFactory::kHDF5);
  // Index 0 is the default sampling that Alembic archives carry, which makes four with the three
  // described below.
  ASSERT_EQ(archive.getNumTimeSamplings(), 4u);
  // 1: no "tspc" (one sample per cycle); 2: acyclic, no "ttpc"; 3: two per cycle.
  EXPECT_TRUE(archive.getTimeSampling(1)->getTimeSamplingType().isUniform());
  EXPECT_NEAR(archive.getTimeSampling(1)->getTimeSamplingType().getTimePerCycle(), 1.0 / 24, 1e-12);
  EXPECT_TRUE(archive.getTimeSampling(2)->getTimeSamplingType().isAcyclic());
  EXPECT_EQ(archive.getTimeSampling(3)->getTimeSamplingType().getNumSamplesPerCycle(), 2u);
  // Samples 1 and later live in "X.smpi" as "0001", "0002", ...
  IXformSchema group = IXform(archive.getTop().getChild("group")).getSchema();
  ASSERT_EQ(group.getNumSamples(), 4u);
  // The cast picks the selector's constructor for an index over the one for a time; a plain int
  // would be ambiguous. Index 3 is the last of the four samples.
  EXPECT_EQ(group.getValue(ISampleSelector(index_t(3))).getMatrix().translation(), V3d(3, 2, 3));
  IPolyMeshSchema changing = IPolyMesh(archive.getTop().getChild("group").getChild("changing")).getSchema();
  ASSERT_EQ(changing.getNumSamples(), 3u);
  EXPECT_EQ(changing.getValue(ISampleSelector(index_t(2))).getPositions()->size(), 12u);
  EXPECT_NO_THROW(alembic_testing::walkArchive(archive));
}

TEST(RealFiles, ACyclicSamplingMaySpanExactlyItsCycle) {
  // Two samples per cycle of 0.5, stored at 0.0 and 0.5, so the last lies exactly one cycle after
  // the first. Sample 2 is then 0.5 + 0.0 = 0.5 and sample 3 is 0.5 + 0.5 = 1.0.
  const TimeSampling full(TimeSamplingType(2, 0.5), {0.0, 0.5});
  EXPECT_DOUBLE_EQ(full.getSampleTime(2), 0.5);
  EXPECT_DOUBLE_EQ(full.getSampleTime(3), 1.0);
  // The four times are 0, 0.5, 0.5 and 1.0. Samples 1 and 2 tie below 0.75, and the floor is the
  // later one.
  EXPECT_EQ(full.getFloorIndex(0.75, 4).first, 2);
  // A span of 0.6 is longer than the cycle of 0.5 and is refused.
  EXPECT_THROW(TimeSampling(TimeSamplingType(2, 0.5), {0.0, 0.6}), Alembic::Util::Exception);
}

// Removes the path at both ends of its life. A FIFO left by an earlier run would make mkfifo fail,
// and the destructor also cleans up when an ASSERT leaves the test early.
struct TempFile {
  explicit TempFile(const std::string& name) : path(::testing::TempDir() + "/" + name) { remove(path.c_str()); }
  ~TempFile() { remove(path.c_str()); }
  std::string path;
};

TEST(HostileFiles, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempFile fifo("waits.abc");
  ASSERT_EQ(mkfifo(fifo.path.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits until a writer appears, so a regression here
  // would show as a hanging test and not as a failed check.
  IArchive archive = IFactory().getArchive(fifo.path);
  EXPECT_FALSE(archive.valid());
  EXPECT_NE(archive.getErrorHandler().getErrorLog().find("not a regular file"), std::string::npos);
}

TEST(HostileFiles, ALayerThatFailsIsLeftOutWithAWarning) {
  TempFile garbage("garbage.abc");
  FILE* f = fopen(garbage.path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("neither Ogawa nor HDF5", f);
  fclose(f);
  std::vector<std::string> warnings;
  IFactory factory;
  factory.setWarningSink([&](const std::string& text) { warnings.push_back(text); });
  IFactory::CoreType type = IFactory::kUnknown;
  // The bad file stands first, in the strongest place, and the second must still open. The type is
  // kLayer although one layer remains, because the list held two names.
  IArchive archive = factory.getArchive({garbage.path, reference("h_layer_a.abc")}, type);
  ASSERT_TRUE(archive.valid()) << archive.getErrorHandler().getErrorLog();
  EXPECT_EQ(type, IFactory::kLayer);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("garbage.abc"), std::string::npos);
  EXPECT_TRUE(archive.getTop().getChild("group").valid());
  // Nothing opens: the archive fails with every reason.
  IArchive none = factory.getArchive({garbage.path, reference("no_such.abc")});
  EXPECT_FALSE(none.valid());
  // The garbage file is refused first, so finding the second name shows that the reasons are
  // collected and not cut off after the first.
  EXPECT_NE(none.getErrorHandler().getErrorLog().find("no_such.abc"), std::string::npos);
}

TEST(HostileFiles, ASampleGroupNamedByManyPropertiesIsHeldOnce) {
  // 10,000 properties naming one group of 10,000 references: 800 MB when copied.
  const auto peak = alembic_testing::peakMemoryOf([] {
    IArchive archive = IFactory().getArchive(reference("dag_10000.abc"));
    if (!archive.valid()) _exit(3);
    ICompoundProperty top = archive.getTop().getProperties();
    // Asks for every header so that all the properties are visited within the measured run. The
    // lambda leaves with distinct _exit codes, 3 for an archive that did not open and 4 for an
    // empty name, instead of using gtest checks.
    for (std::size_t i = 0; i < top.getNumProperties(); ++i)
      if (top.getPropertyHeader(i).getName().empty()) _exit(4);
  });
  ASSERT_TRUE(peak.ran);
  // The bound is built from 64 MiB, far below the 10,000 * 10,000 * 8 = 800,000,000 bytes that a
  // copy per property would take.
  EXPECT_LT(peak.grownBytes, alembic_testing::memoryBound(uint64_t{64} << 20));
}

}  // namespace
