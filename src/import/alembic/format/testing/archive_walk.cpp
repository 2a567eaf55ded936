/*
 * Descends an archive depth first and reads it in two ways: through the property tree, where the
 * bytes of the values feed the totals, and through the geometry schemas, whose results are
 * dropped. walkArchive queries the time samplings, then hands the top object to a Walker, which
 * recurses through compound properties and child objects. One WalkTotals is shared by the whole
 * recursion, and its object count also tells the loops when to stop. Exceptions are not caught, so
 * a walk that throws returns no totals.
 */
#include "import/alembic/format/testing/archive_walk.h"

#include <cstring>
#include <vector>

#include "import/alembic/format/geom/abc_geom.h"

using namespace Alembic::AbcGeom;

namespace alembic_testing {

namespace {

// Serves a single walk: the totals only grow and are not reset between calls to object.
class Walker {
 public:
  explicit Walker(uint64_t maxObjects) : m_maxObjects(maxObjects) {}

  void object(const IObject& object) {
    // The object that goes over the limit is counted but not read, and that count then ends the
    // child loops at all levels. With a limit of 2, the third object raises the count to 3 and the
    // walk unwinds.
    if (++m_totals.objects > m_maxObjects) return;
    compound(object.getProperties());
    schemas(object);
    // The digest is not used; the call is made so that the hash lookup runs for this object too.
    Alembic::Util::Digest digest;
    object.getPropertiesHash(digest);
    for (std::size_t i = 0; i < object.getNumChildren() && m_totals.objects <= m_maxObjects; ++i)
      this->object(object.getChild(i));
  }

  const WalkTotals& totals() const { return m_totals; }

 private:
  void add(const void* data, std::size_t size) {
    m_totals.sampleBytes += size;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The multiplication makes the checksum depend on byte order and wraps modulo 2^64. Starting
    // from 0, the bytes 1, 2 give 1099511628213, while 2, 1 give 2199023256423.
    for (std::size_t i = 0; i < size; ++i)
      m_totals.checksum = m_totals.checksum * 1099511628211ull + bytes[i];
  }

  // values counts single PODs, not elements: four points of three 32-bit floats are 12 values, or
  // 48 bytes. Strings need their own branches because their characters lie outside the array that
  // data points to.
  void addValues(const AbcA::DataType& type, const void* data, uint64_t values) {
    if (!data) return;
    if (type.getPod() == kStringPOD) {
      for (uint64_t i = 0; i < values; ++i) {
        const std::string& text = static_cast<const std::string*>(data)[i];
        add(text.data(), text.size());
      }
    } else if (type.getPod() == kWstringPOD) {
      for (uint64_t i = 0; i < values; ++i) {
        const std::wstring& text = static_cast<const std::wstring*>(data)[i];
        add(text.data(), text.size() * sizeof(wchar_t));
      }
    } else {
      add(data, values * Alembic::Util::PODNumBytes(type.getPod()));
    }
  }

  void compound(const ICompoundProperty& compound) {
    for (std::size_t i = 0; i < compound.getNumProperties(); ++i) {
      const AbcA::PropertyHeader& header = compound.getPropertyHeader(i);
      // Compounds count as properties too, before their own members are counted.
      ++m_totals.properties;
      if (header.isCompound())
        this->compound(ICompoundProperty(compound, header.getName()));
      else if (header.isScalar())
        scalar(IScalarProperty(compound, header.getName()));
      else
        array(IArrayProperty(compound, header.getName()));
    }
  }

  void scalar(const IScalarProperty& property) {
    const AbcA::DataType& type = property.getDataType();
    for (std::size_t k = 0; k < property.getNumSamples(); ++k) {
      const ISampleSelector selector(static_cast<index_t>(k));
      // The string types need buffers of constructed string objects for get to assign to; raw
      // bytes serve for the other types.
      if (type.getPod() == kStringPOD) {
        std::vector<std::string> values(type.getExtent());
        property.get(values.data(), selector);
        addValues(type, values.data(), values.size());
      } else if (type.getPod() == kWstringPOD) {
        std::vector<std::wstring> values(type.getExtent());
        property.get(values.data(), selector);
        addValues(type, values.data(), values.size());
      } else {
        std::vector<uint8_t> values(type.getNumBytes());
        property.get(values.data(), selector);
        addValues(type, values.data(), type.getExtent());
      }
      ++m_totals.samples;
    }
  }

  void array(const IArrayProperty& property) {
    for (std::size_t k = 0; k < property.getNumSamples(); ++k) {
      const ISampleSelector selector(static_cast<index_t>(k));
      AbcA::ArraySamplePtr sample;
      property.get(sample, selector);
      // The key and the dimensions are fetched only to exercise those reads; the values below are
      // counted from the sample's own dimensions.
      AbcA::ArraySampleKey key;
      property.getKey(key, selector);
      Alembic::Util::Dimensions dims;
      property.getDimensions(dims, selector);
      addValues(sample->getDataType(), sample->getData(),
                sample->getDimensions().numPoints() * sample->getDataType().getExtent());
      ++m_totals.samples;
    }
  }

  template <class Param>
  void geomParam(const Param& param) {
    // A mesh or curve need not have this parameter, in which case there is nothing to read.
    if (!param) return;
    for (std::size_t k = 0; k < param.getNumSamples(); ++k) {
      // Both forms are read because the expanded one has to resolve the indices that the indexed
      // one just returns.
      param.getIndexedValue(ISampleSelector(static_cast<index_t>(k)));
      param.getExpandedValue(ISampleSelector(static_cast<index_t>(k)));
    }
  }

  template <class Schema>
  void samplesOf(const Schema& schema) {
    for (std::size_t k = 0; k < schema.getNumSamples(); ++k)
      schema.getValue(ISampleSelector(static_cast<index_t>(k)));
    schema.getTopologyVariance();
  }

  void schemas(const IObject& object) {
    const AbcA::ObjectHeader& header = object.getHeader();
    // Visibility is queried for objects of any kind, including those that match none of the
    // schemas below.
    GetVisibility(object);
    if (IXform::matches(header)) {
      const IXformSchema schema = IXform(object).getSchema();
      for (std::size_t k = 0; k < schema.getNumSamples(); ++k)
        schema.getValue(ISampleSelector(static_cast<index_t>(k))).getMatrix();
    } else if (IPolyMesh::matches(header)) {
      const IPolyMeshSchema schema = IPolyMesh(object).getSchema();
      samplesOf(schema);
      geomParam(schema.getUVsParam());
      geomParam(schema.getNormalsParam());
      std::vector<std::string> names;
      schema.getFaceSetNames(names);
      for (const std::string& name : names) schema.getFaceSet(name).getSchema().getValue();
    } else if (ISubD::matches(header)) {
      const ISubDSchema schema = ISubD(object).getSchema();
      samplesOf(schema);
      geomParam(schema.getUVsParam());
    } else if (ICurves::matches(header)) {
      const ICurvesSchema schema = ICurves(object).getSchema();
      samplesOf(schema);
      geomParam(schema.getWidthsParam());
      geomParam(schema.getUVsParam());
      geomParam(schema.getNormalsParam());
    } else if (IPoints::matches(header)) {
      // Points get the sample loop of samplesOf without its topology query.
      const IPointsSchema schema = IPoints(object).getSchema();
      for (std::size_t k = 0; k < schema.getNumSamples(); ++k)
        schema.getValue(ISampleSelector(static_cast<index_t>(k)));
      geomParam(schema.getWidthsParam());
    }
  }

  uint64_t m_maxObjects;
  WalkTotals m_totals;
};

}  // namespace

WalkTotals walkArchive(const Alembic::Abc::IArchive& archive, uint64_t maxObjects) {
  Walker walker(maxObjects);
  for (uint32_t i = 0; i < archive.getNumTimeSamplings(); ++i) {
    AbcA::TimeSamplingPtr sampling = archive.getTimeSampling(i);
    // The times and the count of 10 samples are fixed probes, and the indices found are dropped.
    sampling->getFloorIndex(0.5, 10);
    sampling->getNearIndex(1.0, 10);
  }
  walker.object(archive.getTop());
  return walker.totals();
}

}  // namespace alembic_testing
