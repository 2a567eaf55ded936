/*
 * Prints an opened archive as plain text lines, for reading or comparing. The archive line comes
 * first, then the time samplings, then the object tree from the top, each object followed by its
 * children. The samplings lead because later lines refer to them by index as "ts=". Each object is
 * matched to a schema kind whose method writes that kind's lines, and small helpers turn numbers,
 * lists and raw property data into text. A "-" generally marks a value that is absent or empty.
 * The order and spelling of the fields are the dump's form, so changing them changes the output
 * for existing archives.
 */
#include "archive_dump.h"

#include <cstdio>
#include <string>
#include <vector>

#include "import/alembic/format/geom/abc_geom.h"

using namespace Alembic::AbcGeom;

namespace {

// Limits how many single numbers a property line shows, not how many elements: 12 values are four
// points of extent 3.
constexpr std::size_t kFirstValues = 12;

std::string number(double value) {
  char text[64];
  // Nine significant digits are enough to tell any two floats apart, so 0.1 stored as a float
  // prints as 0.100000001. Doubles are shortened to the same length.
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

template <class Range, class Format>
std::string joined(const Range& values, Format format) {
  std::string text;
  for (const auto& value : values) {
    if (!text.empty()) text += ",";
    text += format(value);
  }
  // An empty range still yields a field, which keeps the line's columns in place.
  return text.empty() ? "-" : text;
}

std::string orDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// Keeps references to the stream and the archive, so both must outlive it.
class Dumper {
 public:
  Dumper(std::ostream& out, const IArchive& archive) : m_out(out), m_archive(archive) {}

  void timeSamplings() {
    for (uint32_t i = 0; i < m_archive.getNumTimeSamplings(); ++i) {
      AbcA::TimeSamplingPtr sampling = m_archive.getTimeSampling(i);
      const AbcA::TimeSamplingType& type = sampling->getTimeSamplingType();
      const char* kind = type.isUniform() ? "uniform" : type.isCyclic() ? "cyclic" : "acyclic";
      const index_t maxSamples = m_archive.getMaxNumSamplesForTimeSamplingIndex(i);
      m_out << "timesampling " << i << " type=" << kind
            << " tpc=" << (type.isAcyclic() ? "-" : number(type.getTimePerCycle()))
            << " times=" << joined(sampling->getStoredTimes(), number)
            << " maxsamples=" << (maxSamples == INDEX_UNKNOWN ? "-" : std::to_string(maxSamples)) << "\n";
    }
  }

  // Walks depth first: the object's own line, its visibility, its schema's lines, then its
  // children.
  void object(const IObject& object) {
    m_out << "object " << object.getFullName() << " schema=" << orDash(object.getMetaData().get("schema"))
          << " instance=" << (object.isInstanceRoot() ? object.instanceSourcePath() : "-")
          << " children=" << object.getNumChildren() << "\n";
    visibility(object);
    const AbcA::ObjectHeader& header = object.getHeader();
    // The header is tested before a typed object is built, and the first match wins. An object of
    // another kind gets only its general lines, but its children are still visited.
    if (IXform::matches(header))
      xform(IXform(object).getSchema());
    else if (IPolyMesh::matches(header))
      polyMesh(IPolyMesh(object).getSchema());
    else if (ISubD::matches(header))
      subd(ISubD(object).getSchema());
    else if (ICurves::matches(header))
      curves(ICurves(object).getSchema());
    else if (IPoints::matches(header))
      points(IPoints(object).getSchema());
    // The parameter hides the method of the same name, hence this->.
    for (std::size_t i = 0; i < object.getNumChildren(); ++i) this->object(object.getChild(i));
  }

 private:
  // Finds the archive's index for a sampling by comparing contents, not pointers; the first equal
  // one is taken. A null sampling fails the loop's condition at once and gives "-".
  std::string samplingIndex(const AbcA::TimeSamplingPtr& sampling) const {
    for (uint32_t i = 0; sampling && i < m_archive.getNumTimeSamplings(); ++i)
      if (*m_archive.getTimeSampling(i) == *sampling) return std::to_string(i);
    return "-";
  }

  static std::string time(const AbcA::TimeSamplingPtr& sampling, std::size_t index) {
    return number(sampling->getSampleTime(static_cast<index_t>(index)));
  }

  void visibility(const IObject& object) {
    ICharProperty visible = GetVisibilityProperty(object);
    // Objects without a visibility property print no line at all, rather than a default.
    if (!visible) return;
    // Held as int so that the char samples print as numbers, not as characters.
    std::vector<int> values;
    for (std::size_t i = 0; i < visible.getNumSamples(); ++i)
      values.push_back(visible.getValue(ISampleSelector(static_cast<index_t>(i))));
    m_out << " visible ts=" << samplingIndex(visible.getTimeSampling())
          << " values=" << joined(values, [](int v) { return std::to_string(v); }) << "\n";
  }

  void xform(const IXformSchema& schema) {
    m_out << " xform ts=" << samplingIndex(schema.getTimeSampling()) << " samples=" << schema.getNumSamples()
          << " constant=" << schema.isConstant() << "\n";
    for (std::size_t k = 0; k < schema.getNumSamples(); ++k) {
      XformSample sample = schema.getValue(ISampleSelector(static_cast<index_t>(k)));
      const M44d matrix = sample.getMatrix();
      // Sixteen values, row by row. M44d keeps the translation in the last row, so a pure move
      // shows up in values 13 to 15.
      std::vector<double> values;
      for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) values.push_back(matrix[row][column]);
      m_out << "  sample " << k << " t=" << time(schema.getTimeSampling(), k)
            << " inherits=" << sample.getInheritsXforms() << " matrix=" << joined(values, number) << "\n";
    }
  }

  static const char* topologyName(MeshTopologyVariance variance) {
    switch (variance) {
      case kConstantTopology:
        return "constant";
      case kHomogenousTopology:
        return "homogeneous";
      // Anything that is neither constant nor homogeneous is printed as heterogeneous.
      default:
        return "heterogeneous";
    }
  }

  // Serves both mesh kinds, whose samples offer the same getters. An array that is missing from
  // the sample counts as 0.
  template <class Sample>
  void meshSample(std::size_t k, const AbcA::TimeSamplingPtr& sampling, const Sample& sample) {
    const Box3d& bounds = sample.getSelfBounds();
    const std::vector<double> box = {bounds.min.x, bounds.min.y, bounds.min.z,
                                     bounds.max.x, bounds.max.y, bounds.max.z};
    const P3fArraySamplePtr& positions = sample.getPositions();
    // The first point is a quick check on the data itself; a sample without points keeps the dash.
    std::string first = "-";
    if (positions && positions->size() > 0) {
      const V3f& p = (*positions)[0];
      first = number(p.x) + "," + number(p.y) + "," + number(p.z);
    }
    m_out << "  sample " << k << " t=" << time(sampling, k) << " P=" << (positions ? positions->size() : 0)
          << " faceIndices=" << (sample.getFaceIndices() ? sample.getFaceIndices()->size() : 0)
          << " faceCounts=" << (sample.getFaceCounts() ? sample.getFaceCounts()->size() : 0)
          << " bounds=" << joined(box, number) << " P0=" << first
          << " velocities=" << (sample.getVelocities() ? sample.getVelocities()->size() : 0) << "\n";
  }

  template <class Schema>
  void faceSets(const Schema& schema) {
    std::vector<std::string> names;
    schema.getFaceSetNames(names);
    for (const std::string& name : names) {
      // Read without a selector, so a face set gets one line however many samples it has.
      IFaceSetSchema::Sample sample = schema.getFaceSet(name).getSchema().getValue();
      std::vector<int32_t> faces;
      // A sample without a face array leaves the list empty, which prints as "-".
      if (sample.getFaces())
        faces.assign(sample.getFaces()->get(), sample.getFaces()->get() + sample.getFaces()->size());
      m_out << " faceset " << name << " faces=" << joined(faces, [](int32_t f) { return std::to_string(f); })
            << "\n";
    }
  }

  // "kind=K pod=P extent=E" of a property header.
  static std::string typeFields(const AbcA::PropertyHeader& header) {
    const char* kind = header.isCompound() ? "compound" : header.isScalar() ? "scalar" : "array";
    // A compound has no data type of its own, so its pod is "-" and its extent 0.
    const std::string pod = header.isCompound() ? "-" : Alembic::Util::PODName(header.getDataType().getPod());
    return std::string("kind=") + kind + " pod=" + pod +
           " extent=" + std::to_string(header.isCompound() ? 0 : header.getDataType().getExtent());
  }

  static std::string text(Alembic::Util::bool_t value) { return value ? "1" : "0"; }
  static std::string text(half value) { return number(float(value)); }
  static std::string text(const std::string& value) { return value; }
  static std::string text(const std::wstring& value) { return std::string(value.begin(), value.end()); }
  // Takes the types without an overload above. Going through double also makes 8-bit integers
  // print as digits: 65 stays "65" and does not become "A".
  template <class T>
  static std::string text(T value) {
    return number(static_cast<double>(value));
  }

  // Reads raw data as the type named by its pod; visitPODType passes a tag whose ::type is the C++
  // type. values counts single numbers, not elements, and the caller must make sure that data
  // holds that many.
  static std::vector<std::string> flatten(const AbcA::DataType& type, const void* data, std::size_t values) {
    std::vector<std::string> out;
    Alembic::Util::visitPODType(type.getPod(), [&](auto kind) {
      using T = typename decltype(kind)::type;
      for (std::size_t i = 0; i < values; ++i) out.push_back(text(static_cast<const T*>(data)[i]));
    });
    return out;
  }

  static std::string firstValues(const std::vector<std::string>& values) {
    // The min keeps the end iterator inside lists shorter than the limit.
    std::vector<std::string> first(values.begin(), values.begin() + std::min(values.size(), kFirstValues));
    return "first=" + joined(first, [](const std::string& v) { return v; });
  }

  // "count=N first=..." of an array, "first=..." of a scalar ("-" for strings), "" of a compound.
  static std::string valueFields(const ICompoundProperty& parent, const AbcA::PropertyHeader& header) {
    if (header.isCompound()) return "";
    const AbcA::DataType& type = header.getDataType();
    if (header.isArray()) {
      IArrayProperty property(parent, header.getName());
      // Returns before get, as there is no sample to read.
      if (property.getNumSamples() == 0) return "count=0 first=-";
      AbcA::ArraySamplePtr sample;
      property.get(sample);
      const std::size_t points = sample->getDimensions().numPoints();
      // count is in elements while flatten needs single values: 100 points of extent 3 print
      // count=100 and pass 300 values, of which the first 12 are shown.
      return "count=" + std::to_string(points) + " " +
             firstValues(flatten(type, sample->getData(), points * type.getExtent()));
    }
    // String values are objects and cannot be read into the byte buffer below, so they are left
    // out before it is made.
    if (Alembic::Util::isStringPOD(type.getPod())) return "-";
    IScalarProperty property(parent, header.getName());
    if (property.getNumSamples() == 0) return "first=-";
    // Sized for one whole element: three 4-byte floats need 12 bytes.
    std::vector<uint8_t> buffer(type.getNumBytes());
    property.get(buffer.data());
    return firstValues(flatten(type, buffer.data(), type.getExtent()));
  }

  // Prints a schema's extra parameters, with label telling the two groups apart. An invalid
  // compound, as when the schema has none, prints nothing.
  void parameters(const char* label, const ICompoundProperty& compound) {
    if (!compound) return;
    for (std::size_t i = 0; i < compound.getNumProperties(); ++i) {
      const AbcA::PropertyHeader& header = compound.getPropertyHeader(i);
      const AbcA::MetaData& metaData = header.getMetaData();
      m_out << " " << label << " " << header.getName() << " " << typeFields(header)
            << " interp=" << orDash(metaData.get("interpretation"))
            << " geoScope=" << orDash(metaData.get("geoScope")) << " " << valueFields(compound, header)
            << "\n";
      if (!header.isCompound()) continue;
      ICompoundProperty child(compound, header.getName());
      // Goes one level down, which shows the parts of a parameter stored as a compound, such as
      // separate values and indices. A compound inside that one gets its line but is not opened.
      for (std::size_t j = 0; j < child.getNumProperties(); ++j) {
        const AbcA::PropertyHeader& inner = child.getPropertyHeader(j);
        m_out << "  " << header.getName() << "." << inner.getName() << " " << typeFields(inner) << " "
              << valueFields(child, inner) << "\n";
      }
    }
  }

  // Lists the schema's direct properties, whatever they are; compounds among them are named but
  // not opened.
  void ownProperties(const ICompoundProperty& schema) {
    for (std::size_t i = 0; i < schema.getNumProperties(); ++i) {
      const AbcA::PropertyHeader& header = schema.getPropertyHeader(i);
      m_out << " prop " << header.getName() << " " << typeFields(header) << " " << valueFields(schema, header)
            << "\n";
    }
  }

  template <class Param>
  void geomParam(const char* label, const char* name, const Param& param) {
    if (!param) return;
    // The indexed form keeps values and indices apart, so shared values are counted once. Four
    // distinct normals used by 24 corners print values=4 indices=24.
    typename Param::Sample sample = param.getIndexedValue();
    const std::size_t values = sample.getVals() ? sample.getVals()->size() : 0;
    // Without an index array each value stands for itself, so both counts are the same.
    const std::size_t indices = sample.getIndices() ? sample.getIndices()->size() : values;
    m_out << " " << label << " " << name << " scope=" << GeometryScopeName(param.getScope())
          << " indexed=" << param.isIndexed() << " samples=" << param.getNumSamples() << " values=" << values
          << " indices=" << indices << "\n";
  }

  // The lines both mesh kinds print, up to their own properties.
  template <class Schema>
  void meshLines(const char* label, const Schema& schema) {
    m_out << " " << label << " ts=" << samplingIndex(schema.getTimeSampling())
          << " samples=" << schema.getNumSamples()
          << " topology=" << topologyName(schema.getTopologyVariance()) << "\n";
    // Positions and topology are printed for each sample, since either may change over time.
    for (std::size_t k = 0; k < schema.getNumSamples(); ++k)
      meshSample(k, schema.getTimeSampling(), schema.getValue(ISampleSelector(static_cast<index_t>(k))));
    faceSets(schema);
    parameters("arb", schema.getArbGeomParams());
    parameters("user", schema.getUserProperties());
    ownProperties(schema);
  }

  void polyMesh(const IPolyMeshSchema& schema) {
    meshLines("polymesh", schema);
    // Normals and UVs follow the shared lines, and each prints nothing when the mesh has no such
    // parameter.
    geomParam("normals", "N", schema.getNormalsParam());
    geomParam("uvparam", "uv", schema.getUVsParam());
  }

  void subd(const ISubDSchema& schema) {
    meshLines("subd", schema);
    geomParam("uvparam", "uv", schema.getUVsParam());
    // Scheme, creases and corners are read from a single sample, unlike the lines above, which
    // cover all of them.
    ISubDSchema::Sample first = schema.getValue();
    m_out << " scheme=" << first.getSubdivisionScheme()
          << " creases=" << (first.getCreaseLengths() ? first.getCreaseLengths()->size() : 0)
          << " corners=" << (first.getCornerIndices() ? first.getCornerIndices()->size() : 0) << "\n";
  }

  void curves(const ICurvesSchema& schema) {
    ICurvesSchema::Sample sample = schema.getValue();
    // Any type that is neither cubic nor linear is reported as variableOrder.
    const char* type = sample.getType() == kCubic    ? "cubic"
                       : sample.getType() == kLinear ? "linear"
                                                     : "variableOrder";
    m_out << " curves ts=" << samplingIndex(schema.getTimeSampling()) << " samples=" << schema.getNumSamples()
          << " P=" << (sample.getPositions() ? sample.getPositions()->size() : 0)
          << " curves=" << sample.getNumCurves() << " type=" << type
          << " velocities=" << (sample.getVelocities() ? sample.getVelocities()->size() : 0) << "\n";
    geomParam("widths", "width", schema.getWidthsParam());
  }

  void points(const IPointsSchema& schema) {
    // One sample stands for the whole animation here, as for curves; samples= tells how many there
    // are.
    IPointsSchema::Sample sample = schema.getValue();
    std::vector<uint64_t> ids;
    // A missing id array leaves the list empty, and ids= then shows "-".
    if (sample.getIds()) ids.assign(sample.getIds()->get(), sample.getIds()->get() + sample.getIds()->size());
    m_out << " points ts=" << samplingIndex(schema.getTimeSampling()) << " samples=" << schema.getNumSamples()
          << " P=" << (sample.getPositions() ? sample.getPositions()->size() : 0)
          << " ids=" << joined(ids, [](uint64_t id) { return number(static_cast<double>(id)); })
          << " velocities=" << (sample.getVelocities() ? sample.getVelocities()->size() : 0) << "\n";
    geomParam("widths", "width", schema.getWidthsParam());
  }

  std::ostream& m_out;
  const IArchive& m_archive;
};

}  // namespace

void dumpArchive(std::ostream& out, const std::string& names, const std::string& core,
                 const IArchive& archive) {
  out << "archive " << names << " core=" << core << "\n";
  Dumper dumper(out, archive);
  dumper.timeSamplings();
  dumper.object(archive.getTop());
}
