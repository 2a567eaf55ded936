/*
 * Turns a requested time into the two samples around it, then settles on one of them or on a blend
 * of both. The schema overloads differ only in where they take the time sampling and sample count
 * from, and all end in findSampleInterval. A weight of 0 means that the first sample is used as it
 * stands, which is also the result outside the sampled range.
 */
#include "import/alembic/sample_interval.h"

#include <cmath>

using Alembic::Abc::ISampleSelector;
using Alembic::Util::index_t;

namespace {

// Absolute tolerances on a time and on a fraction.
constexpr double kOnSample = 1e-4;

}  // namespace

SampleInterval findSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                  const Alembic::AbcCoreAbstract::TimeSamplingPtr& timeSampling, uint64_t n) {
  const index_t count = static_cast<index_t>(std::max<uint64_t>(n, 1));
  const auto [floorIndex, floorTime] = timeSampling->getFloorIndex(t, count);
  const auto [ceilIndex, ceilTime] = timeSampling->getCeilIndex(t, count);

  SampleInterval interval;
  interval.first = ISampleSelector(floorIndex);
  interval.second = ISampleSelector(floorIndex);

  // Takes the nearer sample, the earlier one on a tie. Between samples at 1.0 and 2.0, t = 1.75
  // selects 2.0 with weight -0.25, and t = 1.25 selects 1.0 with weight 0.25. This returns before
  // the tolerance checks, so even a tiny offset stays in the weight.
  if (settings.sampleMode == 1 && !blend && (floorIndex != ceilIndex || floorTime != ceilTime)) {
    const double nearTime = t - floorTime > ceilTime - t ? ceilTime : floorTime;
    interval.first = ISampleSelector(nearTime);
    interval.second = ISampleSelector(ceilIndex);
    interval.weight = t - nearTime;
    return interval;
  }
  if (std::fabs(t - floorTime) < kOnSample) return interval;
  // Before the first sample or past the last one the sample is held: carrying points
  // along their velocities there would move them without limit, out of their boxes.
  if (floorIndex == ceilIndex) return interval;
  interval.second = ISampleSelector(ceilIndex);
  // Two different samples bracket t here. With times 1.0 and 1.5, t = 1.2 gives 0.4, which becomes
  // the weight when blending. The tolerance below applies to this fraction and so scales with the
  // gap, unlike the check on the floor time.
  const double fraction = (t - floorTime) / (ceilTime - floorTime);
  if (std::fabs(1.0 - fraction) < kOnSample) {
    interval.first = ISampleSelector(ceilIndex);
  } else if (blend) {
    interval.weight = fraction;
  } else {
    // Without blending the later sample is read, so the weight is negative: -0.3 for the same
    // times.
    interval.first = ISampleSelector(ceilIndex);
    interval.weight = t - ceilTime;
  }
  return interval;
}

SampleInterval findSchemaSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                        const Alembic::AbcGeom::ICurvesSchema& schema) {
  const auto& positions = schema.getPositionsProperty();
  return findSampleInterval(settings, t, blend, positions.getTimeSampling(), positions.getNumSamples());
}

SampleInterval findSchemaSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                        const Alembic::AbcGeom::IPolyMeshSchema& schema) {
  return findSampleInterval(settings, t, blend, schema.getTimeSampling(),
                            schema.getPositionsProperty().getNumSamples());
}

SampleInterval findSchemaSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                        const Alembic::AbcGeom::ISubDSchema& schema) {
  return findSampleInterval(settings, t, blend, schema.getTimeSampling(), schema.getNumSamples());
}
