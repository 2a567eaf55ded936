// The groups, attributes and datasets the HDF5 back end reads in mesh_hdf5.abc (opening
// it and reading every sample and key) are those h5dump -H lists for the file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "import/alembic/format/hdf5/hdf5_archive.h"
#include "import/alembic/format/testing/archive_walk.h"

namespace {

// "KIND /path" for every GROUP, ATTRIBUTE and DATASET of an h5dump -H listing.
std::set<std::string> listedItems(const std::string& listing) {
  std::ifstream in(listing);
  std::set<std::string> items;
  std::vector<std::string> path;  // one entry per open brace
  const std::regex item(R"re(^\s*(GROUP|ATTRIBUTE|DATASET) "([^"]*)" \{\s*$)re");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_match(line, match, item)) {
      std::string parent;
      for (const std::string& part : path) parent += part.empty() ? "" : "/" + part;
      const std::string name = match[2];
      const std::string full = name == "/" ? "/" : parent + "/" + name;
      items.insert(std::string(match[1]) + " " + full);
      path.push_back(name == "/" ? "" : name);
    } else if (line.find('{') != std::string::npos) {
      path.push_back("");
    }
    if (line.find('}') != std::string::npos && !path.empty()) path.pop_back();
  }
  return items;
}

TEST(HDF5Layout, TheReaderWalksWhatH5dumpLists) {
  const std::string data = PROSKET_ALEMBIC_DATA;
  std::set<std::string> walked;
  Alembic::AbcCoreHDF5::ReadArchive open([&](const std::string& item) { walked.insert(item); });
  Alembic::Abc::IArchive archive(open(data + "/mesh_hdf5.abc"));
  alembic_testing::walkArchive(archive);
  const std::set<std::string> listed = listedItems(data + "/mesh_hdf5.h5dump.txt");
  ASSERT_GT(listed.size(), 20u);
  EXPECT_EQ(walked, listed);
}

}  // namespace
