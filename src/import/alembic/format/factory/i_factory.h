#pragma once

// Opens archives of either file layout (Ogawa or HDF5), or several files as one layered
// archive. A file that cannot be opened gives an archive that is not valid and whose
// error log holds the reason; the factory itself never throws.

#include <functional>
#include <string>
#include <vector>

#include "import/alembic/format/abc/i_archive.h"

namespace Alembic::AbcCoreFactory {
inline namespace v11 {

class IFactory {
 public:
  enum CoreType { kHDF5, kOgawa, kLayer, kUnknown };

  IFactory() = default;

  // The policy of the archives returned.
  void setPolicy(Abc::ErrorHandler::Policy policy) { m_policy = policy; }
  Abc::ErrorHandler::Policy getPolicy() const { return m_policy; }
  // Accepted for compatibility: positional reads need no pool of streams.
  void setOgawaNumStreams(std::size_t) {}

  Abc::IArchive getArchive(const std::string& fileName) const;
  Abc::IArchive getArchive(const std::string& fileName, CoreType& coreType) const;
  // Told why a layer of a list could not be opened (it is then left out).
  void setWarningSink(std::function<void(const std::string&)> sink) { m_warn = std::move(sink); }
  // One file: as above. Several: layered, the first file strongest; a file that does not
  // open is left out with a warning, and the archive fails only when none opens.
  Abc::IArchive getArchive(const std::vector<std::string>& fileNames) const;
  Abc::IArchive getArchive(const std::vector<std::string>& fileNames, CoreType& coreType) const;

 private:
  Abc::AbcA::ArchiveReaderPtr openReader(const std::string& fileName, CoreType& coreType) const;

  Abc::ErrorHandler::Policy m_policy = Abc::ErrorHandler::kThrowPolicy;
  std::function<void(const std::string&)> m_warn;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreFactory
