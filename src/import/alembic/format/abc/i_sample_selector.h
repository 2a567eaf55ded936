#pragma once

// Which sample of a property to read: by index, or by time with a bias (the sample at
// or before the time, at or after it, or the nearest).

#include "import/alembic/format/core/time_sampling.h"

namespace Alembic::Abc {
inline namespace v11 {

using AbcCoreAbstract::TimeSamplingPtr;
using Util::chrono_t;
using Util::index_t;

class ISampleSelector {
 public:
  enum TimeIndexBias { kFloorIndex, kCeilIndex, kNearIndex };

  ISampleSelector() = default;
  ISampleSelector(index_t index) : m_requestedIndex(index) {}
  ISampleSelector(chrono_t time, TimeIndexBias bias = kNearIndex)
      : m_requestedIndex(-1), m_requestedTime(time), m_requestedTimeIndexBias(bias) {}

  // The index into numSamples samples, clamped to the first and last (0 without samples).
  index_t getIndex(const TimeSamplingPtr& timeSampling, index_t numSamples) const;

  index_t getRequestedIndex() const { return m_requestedIndex; }
  chrono_t getRequestedTime() const { return m_requestedTime; }
  TimeIndexBias getRequestedTimeIndexBias() const { return m_requestedTimeIndexBias; }

 private:
  index_t m_requestedIndex = 0;
  chrono_t m_requestedTime = 0.0;
  TimeIndexBias m_requestedTimeIndexBias = kNearIndex;
};

}  // namespace v11
}  // namespace Alembic::Abc
