#pragma once

// Opens an archive of the HDF5 layout: every object is a group (its metadata in the
// ".prop.meta" attribute, its properties in the ".prop" group, its children the other
// groups); a compound describes each property X in attributes "X.info" and "X.meta";
// samples are attributes (scalars) or datasets (arrays) "X.smp0", later ones in the
// group "X.smpi". Everything but the samples is read when the archive opens. The HDF5
// library is not thread-safe: every call into it holds one process-wide lock.

#include <functional>
#include <string>

#include "import/alembic/format/core/readers.h"

namespace Alembic::AbcCoreHDF5 {
inline namespace v11 {

// True when the file starts with the HDF5 signature.
bool isHDF5File(const std::string& fileName);

class ReadArchive {
 public:
  // Called with "GROUP path", "ATTRIBUTE path" or "DATASET path" for every item read.
  using Trace = std::function<void(const std::string&)>;

  ReadArchive() = default;
  explicit ReadArchive(Trace trace) : m_trace(std::move(trace)) {}

  // Throws Util::Exception for a file that is not a readable archive of this layout.
  AbcCoreAbstract::ArchiveReaderPtr operator()(const std::string& fileName) const;

 private:
  Trace m_trace;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreHDF5
