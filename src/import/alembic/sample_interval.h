#pragma once

// Which sample or samples of a time-sampled property are read for a requested time, and
// with what weight: the blend fraction toward the second sample when blending, else the
// signed time from the sample read to the requested time.

#include "import/alembic/alembic_read_settings.h"
#include "import/alembic/format/geom/abc_geom.h"

struct SampleInterval {
  double weight = 0.0;
  Alembic::Abc::ISampleSelector first;
  Alembic::Abc::ISampleSelector second;
};

// n is the property's sample count (0 is taken as 1). Pure function.
SampleInterval findSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                  const Alembic::AbcCoreAbstract::TimeSamplingPtr& timeSampling, uint64_t n);

// The same over a curves schema's positions (its own time sampling and sample count).
SampleInterval findSchemaSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                        const Alembic::AbcGeom::ICurvesSchema& schema);

// A polygon mesh: the schema's time sampling and its positions' sample count.
SampleInterval findSchemaSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                        const Alembic::AbcGeom::IPolyMeshSchema& schema);
// A subdivision surface: the schema's time sampling and sample count.
SampleInterval findSchemaSampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                        const Alembic::AbcGeom::ISubDSchema& schema);
// An array property: its own time sampling and sample count.
inline SampleInterval findPropertySampleInterval(const AlembicReadSettings& settings, double t, bool blend,
                                                 const Alembic::Abc::IArrayProperty& property) {
  return findSampleInterval(settings, t, blend, property.getTimeSampling(), property.getNumSamples());
}
