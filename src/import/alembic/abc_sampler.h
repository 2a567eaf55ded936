#pragma once

// The state every concrete sampler shares: one array sample of an Alembic property, or
// two neighbouring ones and a blend weight, read once for one requested time.

#include <cmath>
#include <cstdint>

#include "import/alembic/sample_interval.h"

// a * (1 - w) + b * w in single precision, (1 - w) formed in double first.
inline float blendComponent(float a, float b, double weight) {
  const float near = static_cast<float>(1.0 - weight);
  const float far = static_cast<float>(weight);
  return a * near + b * far;
}

template <class T>
class AbcSampler {
 public:
  using sample_ptr = std::shared_ptr<Alembic::Abc::TypedArraySample<T>>;

  // Reads nothing (0 elements) for an invalid property or one without samples. Reads the
  // second sample only when blending is asked, the weight is at least 1e-6 and the two
  // selectors name different samples; blends only when both samples have as many elements.
  void init(const AlembicReadSettings& settings, double t, bool blend,
            const Alembic::Abc::ITypedArrayProperty<T>& property) {
    if (!property.valid() || property.getNumSamples() == 0) return;
    m_blend = 0;
    const SampleInterval interval =
        findSampleInterval(settings, t, blend, property.getTimeSampling(), property.getNumSamples());
    m_weight = interval.weight;
    m_first = property.getValue(interval.first);
    if (!blend || !m_first || std::fabs(m_weight) < 1e-6) return;
    const auto count = static_cast<Alembic::Util::index_t>(property.getNumSamples());
    const auto& sampling = property.getTimeSampling();
    if (interval.first.getIndex(sampling, count) == interval.second.getIndex(sampling, count)) return;
    m_second = property.getValue(interval.second);
    if (m_second && elements(m_second) == elements(m_first)) m_blend = 1;
  }

  uint64_t count() const { return m_first ? elements(m_first) : 0; }
  // A component of element i: blended when both samples are used.
  float mix(float first, float second) const {
    return m_blend ? blendComponent(first, second, m_weight) : first;
  }

  const sample_ptr& firstSample() const { return m_first; }
  const sample_ptr& secondSample() const { return m_second; }
  double weight() const { return m_weight; }
  int32_t blend() const { return m_blend; }

 protected:
  ~AbcSampler() {
    m_second.reset();
    m_first.reset();
  }

 private:
  static uint64_t elements(const sample_ptr& sample) {
    const auto& dims = sample->getDimensions();
    return dims.rank() == 0 ? 0 : dims.numPoints();
  }

  sample_ptr m_first;
  sample_ptr m_second;
  double m_weight = 0.0;
  int32_t m_blend = 0;
};
