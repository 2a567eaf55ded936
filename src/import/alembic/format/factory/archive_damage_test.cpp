// Damaged copies of the reference archives: cut at every 97th byte and at every group,
// and with single header bytes flipped. Each copy must either read completely or fail
// with an Alembic::Util::Exception; the sanitizers watch for anything worse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "import/alembic/format/core/exception.h"
#include "import/alembic/format/factory/i_factory.h"
#include "import/alembic/format/ogawa/ogawa_archive.h"
#include "import/alembic/format/ogawa/ogawa_file.h"
#include "import/alembic/format/testing/archive_walk.h"

namespace {

using Alembic::Ogawa::OgawaFile;

// Both Ogawa tests loop over these names. Each must be an Ogawa file, because scan parses it with
// OgawaFile before any damage is done.
const char* const kOgawaReferences[] = {"attributes.abc", "curves_points.abc", "layer_base.abc",
                                        "layer_over.abc", "mesh_animated.abc", "mesh_static.abc",
                                        "subd.abc"};

// A file that does not open gives an empty vector, not an error: the iterator of a failed stream
// is at its end from the start. That is why CutOgawaCopiesReadOrThrow asserts that the bytes are
// not empty.
std::vector<uint8_t> readReference(const std::string& name) {
  std::ifstream in(std::string(PROSKET_ALEMBIC_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where the structure of an Ogawa file lies: every group, and the byte ranges of the file
// header, of every group's table and of every small data block that ends a group (the
// object and property headers) or hangs off the archive group.
struct Layout {
  // Offset of each group, once, parents before their children. The cut test uses them as cut
  // points.
  std::vector<uint64_t> groups;
  // Ranges may overlap or repeat, since a data block can be named by several groups; the flip test
  // merges them in a set.
  std::vector<std::pair<uint64_t, uint64_t>> headerRanges;  // [first, end)
};

// Walks depth first from ref. A reference of 0 stands for an empty group and has no bytes in the
// file. The seen set keeps a shared group from being recorded twice and also ends the recursion
// should a group lead back to itself.
void scanGroup(const OgawaFile& file, uint64_t ref, bool isRoot, Layout& layout, std::set<uint64_t>& seen) {
  if (ref == 0 || !seen.insert(ref).second) return;
  const std::vector<uint64_t> children = file.readGroup(ref);
  layout.groups.push_back(ref);
  // A group's table is an 8-byte count followed by one 8-byte reference per child: three children
  // at offset 100 give the range [100, 132).
  layout.headerRanges.push_back({ref, ref + 8 + 8 * children.size()});
  for (std::size_t i = 0; i < children.size(); ++i) {
    const uint64_t child = children[i];
    if (!Alembic::Ogawa::isDataRef(child)) {
      scanGroup(file, child, false, layout, seen);
      continue;
    }
    const OgawaFile::Block block = file.dataBlock(child);
    // Below the root only the last child counts, and only up to 512 bytes, so that big sample
    // blocks do not swell the number of positions the flip test has to open. A last block of 600
    // bytes is left out; the same block directly under the root is taken.
    const bool headers = isRoot || (i + 1 == children.size() && block.size <= 512);
    // An empty block has no bytes to flip. For others the range starts 8 bytes before the data, to
    // take in the block's size field.
    if (headers && block.size > 0)
      layout.headerRanges.push_back({block.position - 8, block.position + block.size});
  }
}

// Runs on undamaged bytes only; the offsets it finds are then applied to the damaged copies. It
// catches nothing, so a reference that does not parse fails the calling test.
Layout scan(const std::vector<uint8_t>& bytes, const std::string& name) {
  OgawaFile file(Alembic::Ogawa::memorySource(bytes.data(), bytes.size(), name));
  Layout layout;
  // The file header is added by hand, because no group reference leads to it.
  layout.headerRanges.push_back({0, Alembic::Ogawa::kHeaderSize});
  std::set<uint64_t> seen;
  scanGroup(file, file.rootRef(), true, layout, seen);
  return layout;
}

// Tally of tryArchive calls. A call raises at most one of the counts, and none when an unexpected
// exception was reported as a failure.
struct Outcome {
  int read = 0;
  int failedToOpen = 0;
  int failedToRead = 0;
};

// Opens the bytes and reads everything; only Util::Exception may stop it.
void tryArchive(const std::vector<uint8_t>& bytes, std::size_t size, const std::string& name,
                const std::string& what, Outcome& outcome) {
  // Declared outside the try block so that opening and reading get handlers of their own: an error
  // on opening must name the file and an offset, one on reading only has to be of the right type.
  Alembic::AbcCoreAbstract::ArchiveReaderPtr reader;
  try {
    // Passing size in place of bytes.size() makes the cut: the reader is told that the data ends
    // there, and no copy is needed.
    reader = Alembic::AbcCoreOgawa::ReadArchive()(bytes.data(), size, name);
  } catch (const Alembic::Util::Exception& error) {
    const std::string message = error.what();
    // With a start position of 0, rfind can match only at the front, so this tests for a prefix.
    EXPECT_EQ(message.rfind(name + ":", 0), 0u) << what << ": " << message;
    EXPECT_NE(message.find("offset"), std::string::npos) << what << ": " << message;
    ++outcome.failedToOpen;
    return;
  } catch (const std::exception& error) {
    ADD_FAILURE() << what << ": opening threw something else: " << error.what();
    return;
  }
  try {
    alembic_testing::walkArchive(Alembic::Abc::IArchive(reader));
    ++outcome.read;
  } catch (const Alembic::Util::Exception&) {
    ++outcome.failedToRead;
  } catch (const std::exception& error) {
    ADD_FAILURE() << what << ": reading threw something else: " << error.what();
  }
}

TEST(ArchiveDamage, CutOgawaCopiesReadOrThrow) {
  for (const char* name : kOgawaReferences) {
    const std::vector<uint8_t> bytes = readReference(name);
    ASSERT_FALSE(bytes.empty()) << name;
    const Layout layout = scan(bytes, name);
    // The set drops cut points found twice, such as a group that starts at a multiple of 97.
    std::set<uint64_t> cuts;
    // The first cut is at 0, an empty archive. As 97 is one more than a multiple of 8, the cuts 0,
    // 97, 194 and so on fall on every alignment within an 8-byte word.
    for (uint64_t at = 0; at < bytes.size(); at += 97) cuts.insert(at);
    // Cutting at the group removes its child count; cutting 8 bytes later keeps the count but
    // removes the references it promises.
    for (uint64_t group : layout.groups)
      for (uint64_t at : {group, group + 8})
        if (at < bytes.size()) cuts.insert(at);
    Outcome outcome;
    for (uint64_t at : cuts)
      tryArchive(bytes, at, name, std::string(name) + " cut at " + std::to_string(at), outcome);
    // Guards against a run that damaged nothing: some of the cuts have to stop the archive from
    // opening.
    EXPECT_GT(outcome.failedToOpen, 0) << name;
    // The uncut bytes get a tally of their own and must read to the end, which shows that the
    // failures above come from the cuts.
    Outcome whole;
    tryArchive(bytes, bytes.size(), name, name, whole);
    EXPECT_EQ(whole.read, 1) << name;
  }
}

TEST(ArchiveDamage, OgawaCopiesWithAFlippedHeaderByteReadOrThrow) {
  for (const char* name : kOgawaReferences) {
    const std::vector<uint8_t> original = readReference(name);
    const Layout layout = scan(original, name);
    std::set<uint64_t> positions;
    for (auto [first, end] : layout.headerRanges)
      for (uint64_t at = first; at < end && at < original.size(); ++at) positions.insert(at);
    Outcome outcome;
    // One working copy serves all positions. Each byte is put back after its run, so exactly one
    // byte differs from the original at a time.
    std::vector<uint8_t> bytes = original;
    for (uint64_t at : positions) {
      // Inverting all eight bits changes any value: 0x00 becomes 0xff and 0x4f becomes 0xb0.
      bytes[at] ^= 0xff;
      tryArchive(bytes, bytes.size(), name, std::string(name) + " flipped at " + std::to_string(at), outcome);
      bytes[at] = original[at];
    }
    EXPECT_GT(outcome.failedToOpen, 0) << name;
    // Some copies have to get past opening, or the flips would never exercise the code that reads
    // samples.
    EXPECT_GT(outcome.read + outcome.failedToRead, 0) << name;
  }
}

TEST(ArchiveDamage, CutHDF5CopiesGiveAnArchiveOrAReason) {
  const std::vector<uint8_t> bytes = readReference("mesh_hdf5.abc");
  ASSERT_FALSE(bytes.empty());
  // The process id in the name keeps test runs going on at the same time out of each other's
  // files.
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("alembic_damage_" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  int opened = 0, refused = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 97) {
    const std::filesystem::path path = directory / ("cut_" + std::to_string(at) + ".abc");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the factory opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(at));
    Alembic::Abc::IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(path.string());
    if (!archive.valid()) {
      // The factory reports a failure through the archive's error log, and the reason has to name
      // the file.
      EXPECT_NE(archive.getErrorHandler().getErrorLog().find(path.string()), std::string::npos);
      ++refused;
    } else {
      ++opened;
      // A copy that opened may still fail while it is read. Util::Exception is accepted here;
      // another exception escapes and fails the test.
      try {
        alembic_testing::walkArchive(archive);
      } catch (const Alembic::Util::Exception&) {
      }
    }
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(directory);
  EXPECT_GT(refused, 0);
  EXPECT_GE(opened, 0);
}

TEST(ArchiveDamage, CutOgawaFilesFailThroughTheFactoryToo) {
  const std::vector<uint8_t> bytes = readReference("mesh_animated.abc");
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("alembic_cut_" + std::to_string(::getpid()) + ".abc");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);
  // Value initialisation gives 0, which is kHDF5, so the check for kUnknown below shows that
  // getArchive set the type on failure.
  Alembic::AbcCoreFactory::IFactory::CoreType type{};
  Alembic::Abc::IArchive archive = Alembic::AbcCoreFactory::IFactory().getArchive(path.string(), type);
  std::filesystem::remove(path);
  EXPECT_FALSE(archive.valid());
  EXPECT_EQ(type, Alembic::AbcCoreFactory::IFactory::kUnknown);
  // The word comes from the Ogawa reader's message. It shows that the file was still recognised as
  // Ogawa, and not turned away by the factory as no Alembic archive.
  EXPECT_NE(archive.getErrorHandler().getErrorLog().find("offset"), std::string::npos)
      << archive.getErrorHandler().getErrorLog();
}

}  // namespace
