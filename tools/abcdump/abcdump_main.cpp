// abcdump FILE...: prints an Alembic archive (several files: one layered archive) in the
// dump form of data/alembic/README.md.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "archive_dump.h"
#include "import/alembic/format/factory/i_factory.h"

using Alembic::AbcCoreFactory::IFactory;

namespace {

// The names are part of the dump's first line, so changing one changes the output for each archive
// of that kind.
const char* coreName(IFactory::CoreType type) {
  switch (type) {
    case IFactory::kOgawa:
      return "ogawa";
    case IFactory::kHDF5:
      return "hdf5";
    case IFactory::kLayer:
      return "layer";
    default:
      return "unknown";
  }
}

// Drops the directories, so the dump does not depend on where the files lie.
std::string baseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: abcdump FILE...\n");
    // Wrong usage exits with 2; an archive that cannot be opened or read exits with 1.
    return 2;
  }
  std::vector<std::string> files(argv + 1, argv + argc);
  std::string names;
  // Several layers are joined in argument order, as in "base.abc+extra.abc".
  for (const std::string& file : files) names += (names.empty() ? "" : "+") + baseName(file);

  IFactory factory;
  factory.setWarningSink([](const std::string& text) { std::fprintf(stderr, "abcdump: warning: %s\n", text.c_str()); });
  IFactory::CoreType type = IFactory::kUnknown;
  // The factory fills in type, which is passed on as the core's name.
  Alembic::Abc::IArchive archive = factory.getArchive(files, type);
  if (!archive.valid()) {
    std::fprintf(stderr, "abcdump: %s\n", archive.getErrorHandler().getErrorLog().c_str());
    return 1;
  }
  try {
    dumpArchive(std::cout, names, coreName(type), archive);
  } catch (const std::exception& error) {
    // Pushes out the part already dumped, so it comes before the error message when both streams
    // share a terminal.
    std::cout.flush();
    std::fprintf(stderr, "abcdump: %s\n", error.what());
    return 1;
  }
  return 0;
}
