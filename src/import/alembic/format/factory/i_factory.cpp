/*
 * Turns file names into an archive, choosing the back end by what a file contains and not by its
 * extension. A file is probed for the Ogawa magic first and then offered to the HDF5 check; a list
 * opens each file the same way and hands the readers, in the order given, to the layer back end.
 * Inside, trouble travels as exceptions, which the public overloads turn into an invalid archive
 * carrying the message, with the core type reset to unknown.
 */
#include "import/alembic/format/factory/i_factory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "import/alembic/format/core/exception.h"
#include "import/alembic/format/hdf5/hdf5_archive.h"
#include "import/alembic/format/layer/layer_archive.h"
#include "import/alembic/format/ogawa/byte_source.h"
#include "import/alembic/format/ogawa/ogawa_archive.h"
#include "import/alembic/format/ogawa/ogawa_file.h"

namespace Alembic::AbcCoreFactory {
inline namespace v11 {

namespace {

// Throws when the file cannot be opened at all.
bool startsAsOgawa(const std::string& fileName) {
  const int fd = Ogawa::openRegularFile(fileName, nullptr);
  uint8_t magic[5] = {};
  const ssize_t got = ::pread(fd, magic, sizeof(magic), 0);
  ::close(fd);
  // A file shorter than the magic counts as not Ogawa and goes on to the HDF5 check.
  return got == static_cast<ssize_t>(sizeof(magic)) && Ogawa::hasOgawaMagic(magic, sizeof(magic));
}

// The quiet policy is fixed here whatever m_policy says: under the default throwing policy,
// handleError would throw the message instead of keeping it in the log.
Abc::IArchive failed(const std::string& message) {
  Abc::IArchive archive(nullptr, Abc::ErrorHandler::kQuietNoopPolicy);
  archive.getErrorHandler().handleError("IFactory::getArchive()", message);
  return archive;
}

}  // namespace

// Sets coreType only once the reader exists, so a throw leaves the caller's value as it was.
Abc::AbcA::ArchiveReaderPtr IFactory::openReader(const std::string& fileName, CoreType& coreType) const {
  if (startsAsOgawa(fileName)) {
    auto reader = AbcCoreOgawa::ReadArchive()(fileName);
    coreType = kOgawa;
    return reader;
  }
  if (AbcCoreHDF5::isHDF5File(fileName)) {
    auto reader = AbcCoreHDF5::ReadArchive()(fileName);
    coreType = kHDF5;
    return reader;
  }
  Util::throwException("%s: not an Alembic archive (neither Ogawa nor HDF5)", fileName.c_str());
}

Abc::IArchive IFactory::getArchive(const std::string& fileName) const {
  CoreType coreType = kUnknown;
  return getArchive(fileName, coreType);
}

Abc::IArchive IFactory::getArchive(const std::string& fileName, CoreType& coreType) const {
  coreType = kUnknown;
  try {
    return Abc::IArchive(openReader(fileName, coreType), m_policy);
  } catch (const std::exception& error) {
    // The reader may have opened and set the type before IArchive's constructor threw, so it is
    // reset here.
    coreType = kUnknown;
    return failed(error.what());
  }
}

Abc::IArchive IFactory::getArchive(const std::vector<std::string>& fileNames) const {
  CoreType coreType = kUnknown;
  return getArchive(fileNames, coreType);
}

Abc::IArchive IFactory::getArchive(const std::vector<std::string>& fileNames, CoreType& coreType) const {
  coreType = kUnknown;
  if (fileNames.empty()) return failed("no file names");
  // A list of one is not layered: its type is that of the file, not kLayer.
  if (fileNames.size() == 1) return getArchive(fileNames.front(), coreType);
  try {
    std::vector<Abc::AbcA::ArchiveReaderPtr> layers;
    std::string reasons;
    for (const std::string& fileName : fileNames) {
      CoreType layerType = kUnknown;
      // Only Util::Exception costs a single layer. Another standard exception reaches the outer
      // handler and fails the whole list.
      try {
        layers.push_back(openReader(fileName, layerType));
      } catch (const Util::Exception& error) {
        if (m_warn) m_warn(std::string("layer left out: ") + error.what());
        reasons += (reasons.empty() ? "" : " | ") + std::string(error.what());
      }
    }
    // One surviving layer is enough, and it still goes through the layer back end and reports
    // kLayer.
    if (layers.empty()) return failed(reasons);
    auto reader = AbcCoreLayer::ReadArchive()(layers);
    coreType = kLayer;
    return Abc::IArchive(std::move(reader), m_policy);
  } catch (const std::exception& error) {
    coreType = kUnknown;
    return failed(error.what());
  }
}

}  // namespace v11
}  // namespace Alembic::AbcCoreFactory
