#pragma once

// When the samples of a property were taken: uniformly (a start and a step), cyclically
// (a few times repeated every cycle) or at listed times (acyclic). Lookups map a time to
// the sample on, before or after it; a time within kTimeTolerance of a sample is on it.

#include <memory>
#include <utility>
#include <vector>

#include "import/alembic/format/core/util_types.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

using Util::chrono_t;
using Util::index_t;

constexpr chrono_t kTimeTolerance = 1e-5;

class TimeSamplingType {
 public:
  enum AcyclicFlag { kAcyclic };

  TimeSamplingType() = default;  // uniform, one second per sample
  explicit TimeSamplingType(chrono_t timePerCycle);
  TimeSamplingType(uint32_t samplesPerCycle, chrono_t timePerCycle);
  explicit TimeSamplingType(AcyclicFlag);

  bool isUniform() const { return m_kind == Kind::kUniform; }
  bool isCyclic() const { return m_kind == Kind::kCyclic; }
  bool isAcyclic() const { return m_kind == Kind::kAcyclic; }
  uint32_t getNumSamplesPerCycle() const { return m_samplesPerCycle; }
  chrono_t getTimePerCycle() const { return m_timePerCycle; }

  // The markers an archive stores for acyclic sampling.
  static uint32_t AcyclicNumSamples();
  static chrono_t AcyclicTimePerCycle();

  bool operator==(const TimeSamplingType& other) const = default;

 private:
  enum class Kind { kUniform, kCyclic, kAcyclic };
  Kind m_kind = Kind::kUniform;
  uint32_t m_samplesPerCycle = 1;
  chrono_t m_timePerCycle = 1.0;
};

class TimeSampling {
 public:
  TimeSampling() : TimeSampling(1.0, 0.0) {}
  // Uniform sampling from startTime in steps of timePerCycle.
  TimeSampling(chrono_t timePerCycle, chrono_t startTime);
  // Throws Util::Exception when the times do not fit the type (count, order, finiteness).
  TimeSampling(const TimeSamplingType& type, const std::vector<chrono_t>& storedTimes);

  const TimeSamplingType& getTimeSamplingType() const { return m_type; }
  std::size_t getNumStoredTimes() const { return m_times.size(); }
  const std::vector<chrono_t>& getStoredTimes() const { return m_times; }

  // Throws for a negative index and, with acyclic sampling, for one past the stored times.
  chrono_t getSampleTime(index_t index) const;

  // (index, time) of the last sample at or before t, the first at or after t, and the
  // nearer of the two (the earlier on a tie). Both clamp to the first and last of
  // numSamples samples; a count of 0 is taken as 1.
  std::pair<index_t, chrono_t> getFloorIndex(chrono_t t, index_t numSamples) const;
  std::pair<index_t, chrono_t> getCeilIndex(chrono_t t, index_t numSamples) const;
  std::pair<index_t, chrono_t> getNearIndex(chrono_t t, index_t numSamples) const;

  bool operator==(const TimeSampling& other) const = default;

 private:
  index_t lastIndex(index_t numSamples) const;
  // True, with that end, when t lies on or beyond the first or the last sample.
  bool atOrPastEnds(chrono_t t, index_t last, std::pair<index_t, chrono_t>& end) const;

  TimeSamplingType m_type;
  std::vector<chrono_t> m_times;
};

using TimeSamplingPtr = std::shared_ptr<TimeSampling>;

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
