/*
 * Converts sample indices to times and times back to indices. The constructors admit only finite,
 * strictly increasing stored times whose number suits the sampling type, so getSampleTime does not
 * decrease as the index grows, and the binary searches rest on that. A lookup first clamps the
 * sample count through lastIndex, lets atOrPastEnds answer for times at or outside the range, and
 * searches only what lies strictly between.
 */
#include "import/alembic/format/core/time_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "import/alembic/format/core/exception.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

namespace {

// The upper bound keeps the acyclic marker out of uniform and cyclic types.
void checkTimePerCycle(chrono_t timePerCycle) {
  if (!std::isfinite(timePerCycle) || timePerCycle <= 0.0 ||
      timePerCycle >= TimeSamplingType::AcyclicTimePerCycle())
    Util::throwException("time sampling: time per cycle %.9g is not a positive finite step", timePerCycle);
}

}  // namespace

TimeSamplingType::TimeSamplingType(chrono_t timePerCycle) : m_timePerCycle(timePerCycle) {
  checkTimePerCycle(timePerCycle);
}

// One sample per cycle is stored as uniform, so this form compares equal to the one-argument
// constructor given the same step.
TimeSamplingType::TimeSamplingType(uint32_t samplesPerCycle, chrono_t timePerCycle)
    : m_kind(samplesPerCycle == 1 ? Kind::kUniform : Kind::kCyclic),
      m_samplesPerCycle(samplesPerCycle),
      m_timePerCycle(timePerCycle) {
  if (samplesPerCycle == 0) Util::throwException("time sampling: a cycle holds no samples");
  checkTimePerCycle(timePerCycle);
}

// Skips checkTimePerCycle, which would reject the marker.
TimeSamplingType::TimeSamplingType(AcyclicFlag)
    : m_kind(Kind::kAcyclic), m_samplesPerCycle(AcyclicNumSamples()), m_timePerCycle(AcyclicTimePerCycle()) {}

uint32_t TimeSamplingType::AcyclicNumSamples() {
  return std::numeric_limits<uint32_t>::max() / 32;
}

chrono_t TimeSamplingType::AcyclicTimePerCycle() {
  return std::numeric_limits<chrono_t>::max() / 32.0;
}

TimeSampling::TimeSampling(chrono_t timePerCycle, chrono_t startTime)
    : TimeSampling(TimeSamplingType(timePerCycle), std::vector<chrono_t>{startTime}) {}

TimeSampling::TimeSampling(const TimeSamplingType& type, const std::vector<chrono_t>& storedTimes)
    : m_type(type), m_times(storedTimes) {
  if (m_times.empty()) Util::throwException("time sampling: no stored times");
  for (std::size_t i = 0; i < m_times.size(); ++i) {
    if (!std::isfinite(m_times[i])) Util::throwException("time sampling: stored time %zu is not finite", i);
    // Equal neighbours are refused too: 0, 0.5, 0.5 throws at 2.
    if (i > 0 && !(m_times[i - 1] < m_times[i]))
      Util::throwException("time sampling: stored times are not increasing at %zu", i);
  }
  if (m_type.isUniform() && m_times.size() != 1)
    Util::throwException("time sampling: uniform sampling with %zu stored times", m_times.size());
  if (m_type.isCyclic()) {
    if (m_times.size() != m_type.getNumSamplesPerCycle())
      Util::throwException("time sampling: %zu stored times for %u samples per cycle", m_times.size(),
                           m_type.getNumSamplesPerCycle());
    // The times of one cycle may reach, but not pass, the start of the next cycle, so
    // that sample times never decrease from cycle to cycle.
    if (!(m_times.back() - m_times.front() <= m_type.getTimePerCycle()))
      Util::throwException("time sampling: a cycle's times span more than its length");
  }
}

chrono_t TimeSampling::getSampleTime(index_t index) const {
  if (index < 0)
    Util::throwException("time sampling: negative sample index %lld", static_cast<long long>(index));
  if (m_type.isUniform()) return m_times[0] + m_type.getTimePerCycle() * static_cast<chrono_t>(index);
  if (m_type.isAcyclic()) {
    // The cast to unsigned is sound because negative indices have already thrown.
    if (static_cast<uint64_t>(index) >= m_times.size())
      Util::throwException("time sampling: sample index %lld past the %zu acyclic times",
                           static_cast<long long>(index), m_times.size());
    return m_times[static_cast<std::size_t>(index)];
  }
  // The remainder picks the stored time and the quotient counts whole cycles. With times 0 and
  // 0.25 and a cycle of 1, index 5 gives 0.25 + 2 = 2.25.
  const auto perCycle = static_cast<index_t>(m_times.size());
  return m_times[static_cast<std::size_t>(index % perCycle)] +
         m_type.getTimePerCycle() * static_cast<chrono_t>(index / perCycle);
}

index_t TimeSampling::lastIndex(index_t numSamples) const {
  // A count of zero or below yields index 0.
  index_t last = std::max<index_t>(numSamples, 1) - 1;
  // Capped at the listed times so that getSampleTime cannot throw during a lookup: 10 samples over
  // 4 times end at index 3.
  if (m_type.isAcyclic()) last = std::min<index_t>(last, static_cast<index_t>(m_times.size()) - 1);
  return last;
}

// Compares without the tolerance. When it returns false, t lies strictly between the first and
// last times, so last is at least 1.
bool TimeSampling::atOrPastEnds(chrono_t t, index_t last, std::pair<index_t, chrono_t>& end) const {
  const chrono_t first = getSampleTime(0);
  // Written as a negation so that a NaN time lands on the first sample.
  if (!(t > first)) {
    end = {0, first};
    return true;
  }
  const chrono_t lastTime = getSampleTime(last);
  if (t >= lastTime) {
    end = {last, lastTime};
    return true;
  }
  return false;
}

std::pair<index_t, chrono_t> TimeSampling::getFloorIndex(chrono_t t, index_t numSamples) const {
  const index_t last = lastIndex(numSamples);
  std::pair<index_t, chrono_t> end;
  if (atOrPastEnds(t, last, end)) return end;
  // Largest index whose time is at most t (with the tolerance); sample 0 qualifies.
  index_t low = 0, high = last;
  while (low < high) {
    // Rounds up because low = middle must make progress: with low 2 and high 3, rounding down
    // would pick 2 again and never finish.
    index_t middle = low + (high - low + 1) / 2;
    // With samples at 0, 1, 2 and 3, a t of 1.999995 counts as on sample 2, and the time returned
    // is 2, slightly after t.
    if (getSampleTime(middle) <= t + kTimeTolerance)
      low = middle;
    else
      high = middle - 1;
  }
  return {low, getSampleTime(low)};
}

std::pair<index_t, chrono_t> TimeSampling::getCeilIndex(chrono_t t, index_t numSamples) const {
  const index_t last = lastIndex(numSamples);
  std::pair<index_t, chrono_t> end;
  if (atOrPastEnds(t, last, end)) return end;
  // Smallest index whose time is at least t (with the tolerance); the last qualifies.
  index_t low = 0, high = last;
  while (low < high) {
    // Rounds down, since here high = middle has to shrink the range.
    index_t middle = low + (high - low) / 2;
    if (getSampleTime(middle) >= t - kTimeTolerance)
      high = middle;
    else
      low = middle + 1;
  }
  return {low, getSampleTime(low)};
}

std::pair<index_t, chrono_t> TimeSampling::getNearIndex(chrono_t t, index_t numSamples) const {
  auto floor = getFloorIndex(t, numSamples);
  auto ceil = getCeilIndex(t, numSamples);
  // Absolute values are needed on both sides because the tolerance can put the floor just after t
  // or the ceiling just before it. For samples at 0, 1 and 2, a t of 1.5 ties and gives 1.
  return std::fabs(t - floor.second) <= std::fabs(ceil.second - t) ? floor : ceil;
}

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
