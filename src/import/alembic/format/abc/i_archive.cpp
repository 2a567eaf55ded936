/*
 * Forwards archive queries to the wrapped reader and gives neutral results when there is none: an
 * empty name, zero counts, a null sampling or an invalid object. Exceptions caught in getTop and
 * getTimeSampling go to the error handler, which rethrows them or logs them by policy.
 */
#include "import/alembic/format/abc/i_archive.h"

#include "import/alembic/format/abc/i_object.h"

namespace Alembic::Abc {
inline namespace v11 {

std::string IArchive::getName() const {
  return m_archive ? m_archive->getName() : std::string();
}

IObject IArchive::getTop() const {
  if (!m_archive) return IObject();
  try {
    // The top object inherits the archive's policy but starts with its own empty error log.
    return IObject(m_archive->getTop(), kWrapExisting, m_errorHandler.getPolicy());
  } catch (...) {
    m_errorHandler.handleCurrentException("IArchive::getTop()");
  }
  return IObject();
}

uint32_t IArchive::getNumTimeSamplings() const {
  return m_archive ? static_cast<uint32_t>(m_archive->getNumTimeSamplings()) : 0;
}

AbcA::TimeSamplingPtr IArchive::getTimeSampling(uint32_t index) const {
  if (!m_archive) return nullptr;
  try {
    return m_archive->getTimeSampling(index);
  } catch (...) {
    m_errorHandler.handleCurrentException("IArchive::getTimeSampling()");
  }
  return nullptr;
}

index_t IArchive::getMaxNumSamplesForTimeSamplingIndex(uint32_t index) const {
  index_t maxSamples = INDEX_UNKNOWN;
  // A false return means the count is not recorded, so whatever was left in maxSamples is not
  // used.
  if (m_archive && m_archive->getMaxNumSamplesForTimeSamplingIndex(index, maxSamples)) return maxSamples;
  return INDEX_UNKNOWN;
}

int32_t IArchive::getArchiveVersion() const {
  return m_archive ? m_archive->getArchiveVersion() : 0;
}

}  // namespace v11
}  // namespace Alembic::Abc
