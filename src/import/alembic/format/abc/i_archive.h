/*
 * A handle on an archive reader, from which reading starts: getTop gives the root object and the
 * time samplings are fetched by index. It pairs the reader pointer with an error policy, and both
 * decide whether the handle is valid. The core reader names are also brought into this namespace
 * for the classes built on top.
 */
#pragma once

// An opened archive: its name, time samplings and top object.

#include <limits>
#include <string>

#include "import/alembic/format/abc/argument.h"
#include "import/alembic/format/core/readers.h"

namespace Alembic::Abc {
inline namespace v11 {

namespace AbcA = AbcCoreAbstract;
using AbcA::ArraySample;
using AbcA::ArraySampleKey;
using AbcA::ArraySamplePtr;
using AbcA::DataType;
using AbcA::MetaData;
using AbcA::ObjectHeader;
using AbcA::PropertyHeader;
using AbcA::PropertyType;
using AbcA::TimeSampling;
using AbcA::TimeSamplingPtr;
using AbcA::TimeSamplingType;
using Util::index_t;

constexpr index_t INDEX_UNKNOWN = std::numeric_limits<index_t>::max();

// A declaration is enough for getTop's return type; code that calls getTop needs the full class.
class IObject;

class IArchive : public Base {
 public:
  IArchive() = default;
  explicit IArchive(AbcA::ArchiveReaderPtr archive, ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy)
      : Base(policy), m_archive(std::move(archive)) {}

  std::string getName() const;
  IObject getTop() const;
  uint32_t getNumTimeSamplings() const;
  AbcA::TimeSamplingPtr getTimeSampling(uint32_t index) const;
  // INDEX_UNKNOWN when the archive does not record it.
  index_t getMaxNumSamplesForTimeSamplingIndex(uint32_t index) const;
  int32_t getArchiveVersion() const;

  AbcA::ArchiveReaderPtr getPtr() const { return m_archive; }
  // A logged error makes the handle invalid even though the reader is still there, until the log
  // is cleared.
  bool valid() const { return m_archive != nullptr && m_errorHandler.valid(); }
  explicit operator bool() const { return valid(); }
  void reset() { m_archive.reset(); }

 private:
  AbcA::ArchiveReaderPtr m_archive;
};

}  // namespace v11
}  // namespace Alembic::Abc
