/*
 * Resolves a selector to a sample index, where a requested index of zero or more takes precedence
 * over a requested time.
 */
#include "import/alembic/format/abc/i_sample_selector.h"

#include <algorithm>

namespace Alembic::Abc {
inline namespace v11 {

index_t ISampleSelector::getIndex(const TimeSamplingPtr& timeSampling, index_t numSamples) const {
  if (numSamples <= 0) return 0;
  index_t index = 0;
  if (m_requestedIndex >= 0) {
    index = m_requestedIndex;
  } else if (timeSampling) {
    switch (m_requestedTimeIndexBias) {
      case kFloorIndex:
        index = timeSampling->getFloorIndex(m_requestedTime, numSamples).first;
        break;
      case kCeilIndex:
        index = timeSampling->getCeilIndex(m_requestedTime, numSamples).first;
        break;
      case kNearIndex:
        index = timeSampling->getNearIndex(m_requestedTime, numSamples).first;
        break;
    }
  }
  // Index 25 of 10 samples becomes 9; a time without a time sampling keeps index 0.
  return std::clamp<index_t>(index, 0, numSamples - 1);
}

}  // namespace v11
}  // namespace Alembic::Abc
