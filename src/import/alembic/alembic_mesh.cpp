/*
 * Turns polygon and subdivision meshes read through Alembic into voxels of triangle channels, and
 * computes their boxes over a motion interval. A build reads the topology at one sample, then
 * makes positions, faces and face records in that order, because each step needs a count the one
 * before left in a member; creases, velocities, normals and other attributes follow on the
 * finished geometry. Unusable geometry ends the build with a null result, while an attribute maker
 * that fails just leaves its channel out. Boxes take a separate path, from stored bounds or from
 * the vertices themselves, and are cached by time and interval under a lock.
 */
#include "import/alembic/alembic_mesh.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "import/alembic/abc_sampler.h"
#include "import/alembic/alembic_mesh_file.h"
#include "import/alembic/alembic_transform.h"
#include "import/alembic/mesh_channels.h"
#include "import/alembic/samplers.h"
#include "zeth/valloc.h"

namespace ZUtils {

using Alembic::Abc::ISampleSelector;
using Alembic::Util::index_t;
namespace AbcGeom = Alembic::AbcGeom;

namespace {

// One below INT_MAX, so a count that passes this limit fits the int members as well as the
// uint32_t counts of a channel.
constexpr uint64_t kMaxCount = 2147483646u;

// Serves the positions at one time in two ways: one blended vector per call, which exactBounds
// uses, or the raw sample arrays, which makePositions walks itself.
class PositionSampler final : public VectorSampler, public AbcSampler<Alembic::Abc::P3fTPTraits> {
 public:
  uint64_t getCount() const override { return count(); }
  // The second sample is touched only while blending. The index is not range-checked, so callers
  // must stay below getCount().
  Imath::V3f getValue(int32_t i) const override {
    const Imath::V3f& a = (*firstSample())[static_cast<std::size_t>(i)];
    if (!blend()) return a;
    const Imath::V3f& b = (*secondSample())[static_cast<std::size_t>(i)];
    return {mix(a.x, b.x), mix(a.y, b.y), mix(a.z, b.z)};
  }
};

// Frees the channels made so far unless they were handed on.
struct ChannelList {
  std::vector<MeshChannel> channels;
  ~ChannelList() {
    for (MeshChannel& c : channels) c.freeData();
  }
  // The reference points into the vector, so the next add or append may invalidate it: fill the
  // channel before adding another.
  MeshChannel& add() { return channels.emplace_back(); }
};

// A null sample and one without dimensions both count as empty, so callers can test a single
// number before touching the data.
uint64_t elementsOf(const Alembic::Abc::ArraySample* sample) {
  if (!sample) return 0;
  const auto& dims = sample->getDimensions();
  return dims.rank() == 0 ? 0 : dims.numPoints();
}

// A channel with its own, uninitialised storage: the caller writes every element.
void allocateChannel(MeshChannel& channel, uint32_t elementSize, uint64_t count, uint16_t id, uint16_t dependent,
                     uint32_t flags) {
  channel.init(elementSize, static_cast<uint32_t>(count), id, dependent, flags, false);
  // At least one byte is requested, so that an empty channel still gets a pointer and null can
  // only mean that the allocation failed.
  channel.data = vmalloc(static_cast<std::size_t>(channel.byteSize() ? channel.byteSize() : 1));
  if (!channel.data) throw std::bad_alloc();
  // Set after the allocation succeeded, so a throw above leaves no channel claiming to own a null
  // pointer.
  channel.flags |= kChannelOwnsData;
}

// Swaps the outer corners and keeps the middle one, so (0, 1, 2) becomes (2, 1, 0). Each element
// must hold three uint32_t indices.
void reverseWinding(MeshChannel& faces) {
  uint32_t* v = faces.as<uint32_t>();
  for (uint32_t i = 0; i < faces.elementCount; ++i) std::swap(v[3 * i], v[3 * i + 2]);
}

void addTransformed(MeshBox& box, const MeshTransformKey& m, const float p[3]) {
  float q[3];
  transformPoint(m, p, q);
  box.extend(q);
}

// For a finite weight this comes to |w| >= 1e-6, since the relative term is only a millionth of
// |w| itself. A NaN weight fails the test.
bool weighs(double w) { return std::fabs(w) >= std::max(std::fabs(w) * 1e-6, 1e-6); }

// A second box is worth reading only if the topology is homogeneous, the weight counts, and the
// two selectors resolve to different samples; otherwise the blend would give back the first box.
bool blendsBounds(const SampleInterval& interval, int homogeneous, const Alembic::AbcCoreAbstract::TimeSamplingPtr& sampling,
                  index_t n) {
  const double w = interval.weight;
  return homogeneous && std::fabs(w) >= std::max(std::fabs(w) * 1e-6, 1e-6) &&
         interval.first.getIndex(sampling, n) != interval.second.getIndex(sampling, n);
}

}  // namespace

// Reads the number at the end of a face set's name, or returns defaultId if there is none or it
// exceeds INT_MAX. The two flags are set only for a number that was read: zero says it was 0,
// marked that it may count from one, which faceSetIdentifiers settles once it has seen all sets.
int faceSetNumber(const std::string& setName, const std::string& fullName, const std::string& shortName,
                  int defaultId, bool* marked, bool* zero) {
  *marked = false;
  *zero = false;
  // The object's own name at the front is skipped so that its digits are not taken for an
  // identifier: for an object "box2", the set "box2" has nothing left to read and gets defaultId.
  std::size_t skip = 0;
  if (!fullName.empty() && setName.compare(0, fullName.size(), fullName) == 0)
    skip = fullName.size();
  else if (!shortName.empty() && setName.compare(0, shortName.size(), shortName) == 0)
    skip = shortName.size();
  std::size_t run = setName.size();
  while (run > skip && setName[run - 1] >= '0' && setName[run - 1] <= '9') --run;
  if (run == setName.size()) return defaultId;
  int64_t value = 0;
  for (std::size_t i = run; i < setName.size(); ++i) {
    value = value * 10 + (setName[i] - '0');
    // Checked after each digit, so value is at most INT_MAX before the next multiplication and the
    // 64-bit sum cannot overflow, however long the run of digits.
    if (value > INT_MAX) return defaultId;
  }
  *zero = value == 0;
  // For an object "box", "box12" gives 12 unmarked because the digits follow the name directly,
  // "box_12" gives 12 marked because of the text between, and "box_Max_MaterialID_12" gives 12
  // unmarked. A leading zero, as in "box012", marks the number in any case.
  const bool leadingZero = setName.size() - run > 1 && setName[run] == '0';
  const bool between = run > skip && setName.find("Max_MaterialID_") == std::string::npos;
  *marked = leadingZero || between;
  return static_cast<int>(value);
}

template <class Schema>
AlembicMesh<Schema>::AlembicMesh(AlembicMeshFile* owner, const SchemaObject& object)
    : AlembicVoxel(owner), object_(object), schema_(object.getSchema()) {
  staticPositions = schema_.getPositionsProperty().getNumSamples() < 2 ? 1 : 0;
  // Constant and heterogeneous topology both give 0, so the positions of such meshes are taken
  // from a single sample and not blended.
  homogeneous_ = schema_.getTopologyVariance() == AbcGeom::kHomogenousTopology ? 1 : 0;
  schema_.getFaceSetNames(faceSets_);
  hasVelocities = schema_.getVelocitiesProperty().valid() ? 1 : 0;
  scanMeshAttributes(schema_, schema_.getArbGeomParams());
}

// Counts and indices are both read with the interval's first selector, so they describe the same
// faces. Topology is not blended; the weight is kept for the later steps that move vertices or
// bounds.
template <class Schema>
typename AlembicMesh<Schema>::Read AlembicMesh<Schema>::readAt(double t, bool blend) const {
  Read read;
  read.interval = findSchemaSampleInterval(settings, t, blend, schema_);
  read.sample.counts = schema_.getFaceCountsProperty().getValue(read.interval.first);
  read.sample.indices = schema_.getFaceIndicesProperty().getValue(read.interval.first);
  return read;
}

// Must run before makeFaces, which hands vertexCount to the triangulation. A count outside 1 to
// kMaxCount clears vertexCount and fails the build.
template <class Schema>
bool AlembicMesh<Schema>::makePositions(const Read&, double t, MeshChannel& channel) {
  PositionSampler sampler;
  sampler.init(settings, t, homogeneous_ != 0, schema_.getPositionsProperty());
  const uint64_t n = sampler.getCount();
  if (n < 1 || n > kMaxCount) {
    vertexCount = 0;
    return false;
  }
  vertexCount = static_cast<int>(n);
  allocateChannel(channel, 12, n, kChannelVertices, kChannelFaces, kChannelPerVertex);
  float* p = channel.as<float>();
  const float* a = &sampler.firstSample()->get()->x;
  // Without blending the sample is copied whole, 12 bytes a vertex. Otherwise all 3n floats are
  // mixed in one flat loop: 2 and 6 at weight 0.25 give 2 * 0.75 + 6 * 0.25 = 3.
  if (!sampler.blend()) {
    std::memcpy(p, a, n * 12);
  } else {
    const float* b = &sampler.secondSample()->get()->x;
    const float near = static_cast<float>(1.0 - sampler.weight()), far = static_cast<float>(sampler.weight());
    for (uint64_t i = 0; i < 3 * n; ++i) p[i] = a[i] * near + b[i] * far;
  }
  return true;
}

// The fan count sizes the storage first, then the walk fills it and reports how many triangles it
// really made. That number goes into triangleCount_, on which makeFaceInfo relies.
template <class Schema>
bool AlembicMesh<Schema>::makeFaces(const Topology& sample, MeshChannel& channel) {
  const auto& indices = sample.getFaceIndices();
  const auto& counts = sample.getFaceCounts();
  const uint64_t indexCount = elementsOf(indices.get());
  const uint64_t faceCount = elementsOf(counts.get());
  if (indexCount < 1 || indexCount > kMaxCount || faceCount < 1 || faceCount > kMaxCount) return false;
  const int64_t total = fanTriangleCount(counts->get(), faceCount, indexCount);
  if (total < 0 || total > static_cast<int64_t>(kMaxCount)) return false;
  allocateChannel(channel, 12, static_cast<uint64_t>(total), kChannelFaces, 0, kChannelIndices);
  std::size_t made = 0;
  if (!triangulateFacesInto(indices->get(), indexCount, counts->get(), faceCount,
                            static_cast<uint64_t>(vertexCount), static_cast<Triangle*>(channel.data), &made)) {
    channel.freeData();
    return false;
  }
  // A walk that stopped early keeps the triangles it made.
  channel.elementCount = static_cast<uint32_t>(made);
  triangleCount_ = static_cast<int>(made);
  // Reversed after the triangulation, so the order of the triangles stays that of the faces and
  // makeFaceInfo can still match them by counting.
  if (file->geometryFlags() & 4) reverseWinding(channel);
  return true;
}

// Gives each face set an identifier, falling back to materialBase plus the set's position in the
// list. All names are parsed before any number is adjusted, because the adjustment depends on
// whether a zero occurs among them.
template <class Schema>
void AlembicMesh<Schema>::faceSetIdentifiers(std::vector<int>& ids) const {
  const std::string full = fullName(), shortName = name();
  std::vector<char> marks(faceSets_.size());
  bool sawZero = false;
  ids.resize(faceSets_.size());
  for (std::size_t j = 0; j < faceSets_.size(); ++j) {
    bool marked, zero;
    ids[j] = faceSetNumber(faceSets_[j], full, shortName, materialBase + static_cast<int>(j), &marked, &zero);
    marks[j] = marked;
    sawZero = sawZero || zero;
  }
  // With no zero among the names, marked numbers are taken to start at one and are shifted down:
  // "box_1" and "box_2" become 0 and 1, but stay 1 and 2 if "box_0" exists too. No result turns
  // negative, since every number read is then at least 1.
  if (!sawZero)
    for (std::size_t j = 0; j < ids.size(); ++j)
      if (marks[j]) --ids[j];
}

// Writes one three-word record per triangle by walking the faces in the order of the
// triangulation. Material ids come per face from the ".materialids" property, or else from the
// face sets if their mode is on, or else from materialBase.
template <class Schema>
void AlembicMesh<Schema>::makeFaceInfo(const Topology& sample, const ISampleSelector& selector,
                                       MeshChannel& channel) const {
  const auto& counts = sample.getFaceCounts();
  const uint64_t faceCount = elementsOf(counts.get());
  const int32_t* k = counts->get();

  std::vector<uint32_t> materialIds;
  if (const auto* header = schema_.getPropertyHeader(".materialids");
      header && header->isArray() && header->getMetaData().get("interpretation").empty() &&
      Alembic::Abc::IUInt32ArrayProperty::matches(*header)) {
    const Alembic::Abc::IUInt32ArrayProperty property(schema_, ".materialids");
    if (property.valid() && property.getNumSamples() > 0) {
      const auto values = property.getValue(selector);
      // A list of any other length cannot be matched to the faces and is ignored, which leaves the
      // way open for the face sets.
      if (values && elementsOf(values.get()) == faceCount) materialIds.assign(values->get(), values->get() + faceCount);
    }
  }

  allocateChannel(channel, 12, static_cast<uint64_t>(triangleCount_), kChannelFaceInfo, 0, kChannelFaceRecords);
  uint32_t* words = channel.as<uint32_t>();
  uint64_t written = 0;
  for (uint64_t f = 0; f < faceCount; ++f) {
    // A face of fewer than three vertices has no triangles, so it must not advance the record
    // position either.
    if (k[f] < 3) continue;
    const uint32_t id = static_cast<uint32_t>(materialIds.empty() ? materialBase : static_cast<int>(materialIds[f]));
    const int32_t last = k[f] - 3;
    // A face of k vertices has k - 2 records. The limit on written keeps the walk inside the
    // storage when the triangulation stopped early.
    for (int32_t j = 0; j <= last && written < static_cast<uint64_t>(triangleCount_); ++j, ++written) {
      uint32_t* w = words + 3 * written;
      w[0] = 0;
      // Bit 0 marks the first triangle of a face, bit 2 the last, and bit 1 is set on all. A lone
      // triangle gets 7, a quad 3 and 6, a pentagon 3, 2 and 6.
      w[1] = 2u | (j == 0 ? 1u : 0u) | (j == last ? 4u : 0u);
      w[2] = id;
    }
  }

  if (!materialIds.empty() || faceSets_.empty() || !file->faceSetMode()) return;
  std::vector<int> ids;
  faceSetIdentifiers(ids);
  // The first triangle of every face, and one past the last.
  std::vector<uint64_t> firstTriangle(faceCount + 1, 0);
  uint64_t running = 0;
  for (uint64_t f = 0; f < faceCount; ++f) {
    firstTriangle[f] = running;
    // Counts of 4, 2 and 3 give the starts 0, 2, 2 and the end 3, so the two-vertex face has an
    // empty range. The cap at triangleCount_ keeps every range inside the records.
    if (k[f] >= 3) running = std::min<uint64_t>(running + static_cast<uint64_t>(k[f] - 2), triangleCount_);
  }
  firstTriangle[faceCount] = running;
  for (std::size_t j = 0; j < faceSets_.size(); ++j) {
    const AbcGeom::IFaceSet set = schema_.getFaceSet(faceSets_[j]);
    if (!set.valid() || set.getSchema().getNumSamples() == 0) continue;
    const auto& facesProperty = set.getSchema().getFacesProperty();
    const auto faces = facesProperty.getValue(selector);
    const uint64_t n = elementsOf(faces.get());
    for (uint64_t i = 0; i < n; ++i) {
      const int32_t f = faces->get()[i];
      // Set members come straight from the file, so an index outside the mesh is skipped before it
      // is used on firstTriangle. A face listed in several sets keeps the identifier of the last
      // one.
      if (f < 0 || static_cast<uint64_t>(f) >= faceCount) continue;
      for (uint64_t tri = firstTriangle[f]; tri < firstTriangle[f + 1]; ++tri)
        words[3 * tri + 2] = static_cast<uint32_t>(ids[j]);
    }
  }
}

// Adds crease and corner channels for subdivision schemas; for polygon meshes the body compiles to
// nothing. It needs vertexCount from makePositions to reject edges that leave the mesh.
template <class Schema>
void AlembicMesh<Schema>::makeCreases(double t, std::vector<MeshChannel>& channels) const {
  if constexpr (kSubdivision) {
    const bool blend = homogeneous_ != 0;
    auto readInts = [&](const Alembic::Abc::IInt32ArrayProperty& p) -> Alembic::Abc::Int32ArraySamplePtr {
      if (!p.valid() || p.getNumSamples() == 0) return {};
      // Each property brings its own time sampling and sample count, so the interval is looked up
      // per property. Only its first sample is used, since indices cannot be mixed.
      const SampleInterval in = findSampleInterval(settings, t, blend, p.getTimeSampling(), p.getNumSamples());
      return p.getValue(in.first);
    };
    auto readFloats = [&](const Alembic::Abc::IFloatArrayProperty& p) -> Alembic::Abc::FloatArraySamplePtr {
      if (!p.valid() || p.getNumSamples() == 0) return {};
      const SampleInterval in = findSampleInterval(settings, t, blend, p.getTimeSampling(), p.getNumSamples());
      return p.getValue(in.first);
    };
    const uint64_t vertices = static_cast<uint64_t>(std::max(vertexCount, 0));
    auto inMesh = [&](int32_t v) { return v >= 0 && static_cast<uint64_t>(v) < vertices; };

    const auto creaseIndices = readInts(schema_.getCreaseIndicesProperty());
    const auto creaseSharpness = readFloats(schema_.getCreaseSharpnessesProperty());
    const uint64_t n = elementsOf(creaseIndices.get()), m = elementsOf(creaseSharpness.get());
    if (n >= 1 && n <= kMaxCount && m >= 1 && m <= kMaxCount) {
      // A crease of k vertices is a chain of k - 1 edges sharing its sharpness; without
      // lengths the indices are read as pairs, one sharpness each.
      std::vector<int32_t> edges;
      std::vector<float> sharpness;
      const int32_t* idx = creaseIndices->get();
      const float* sharp = creaseSharpness->get();
      const auto lengths = readInts(schema_.getCreaseLengthsProperty());
      const uint64_t creaseCount = elementsOf(lengths.get());
      if (creaseCount > 0) {
        uint64_t edgeTotal = 0;
        for (uint64_t c = 0; c < creaseCount; ++c) edgeTotal += lengths->get()[c] > 1 ? lengths->get()[c] - 1 : 0;
        // The sharpness count decides how it is read. Lengths 3 and 2 make 2 + 1 = 3 edges, so two
        // values are per crease and three are per edge; any other count fits neither, and no edge
        // is made.
        const bool perCrease = m == creaseCount, perEdge = !perCrease && m == edgeTotal;
        uint64_t at = 0, edge = 0;
        for (uint64_t c = 0; c < creaseCount && (perCrease || perEdge); ++c) {
          const int32_t k = lengths->get()[c];
          // A negative length, or one reaching past the indices, ends the walk; the edges
          // collected so far are kept.
          if (k < 0 || at + static_cast<uint64_t>(k) > n) break;
          // Indices 4, 7, 9 in a crease of length 3 give the edges (4, 7) and (7, 9). The edge
          // counter advances for rejected edges too, so that per-edge sharpness stays aligned.
          for (int32_t i = 0; i + 1 < k; ++i, ++edge) {
            const int32_t a = idx[at + i], b = idx[at + i + 1];
            if (!inMesh(a) || !inMesh(b)) continue;
            edges.push_back(a);
            edges.push_back(b);
            sharpness.push_back(perCrease ? sharp[c] : sharp[edge]);
          }
          at += static_cast<uint64_t>(k);
        }
      } else {
        // Stops at the shorter of the two lists: five indices with four sharpness values give two
        // edges, and the surplus is ignored.
        for (uint64_t e = 0; e < std::min(n / 2, m); ++e) {
          if (!inMesh(idx[2 * e]) || !inMesh(idx[2 * e + 1])) continue;
          edges.push_back(idx[2 * e]);
          edges.push_back(idx[2 * e + 1]);
          sharpness.push_back(sharp[e]);
        }
      }
      if (!sharpness.empty()) {
        channels.emplace_back().initCopy(4, static_cast<uint32_t>(edges.size()), kChannelCreaseEdges, 0, 0,
                                         edges.data());
        channels.emplace_back().initCopy(4, static_cast<uint32_t>(sharpness.size()), kChannelCreaseSharpness, 0, 0,
                                         sharpness.data());
      }
    }

    const auto cornerIndices = readInts(schema_.getCornerIndicesProperty());
    const auto cornerSharpness = readFloats(schema_.getCornerSharpnessesProperty());
    const uint64_t cn = elementsOf(cornerIndices.get()), cm = elementsOf(cornerSharpness.get());
    if (cn >= 1 && cn <= kMaxCount && cm >= 1 && cm <= kMaxCount) {
      channels.emplace_back().initCopy(4, static_cast<uint32_t>(cn), kChannelCorners, 0, 0, cornerIndices->get());
      channels.emplace_back().initCopy(4, static_cast<uint32_t>(cm), kChannelCornerSharpness, 0, 0,
                                       cornerSharpness->get());
    }
  } else {
    (void)t;
    (void)channels;
  }
}

// Collects the channels in a list that frees them on every early return or throw, and hands them
// to a new voxel at the end. Returns null if the mesh has no faces, no usable positions or no
// usable triangles.
template <class Schema>
MeshVoxel* AlembicMesh<Schema>::build(int index, double t, float s) {
  ChannelList list;
  makeTransformChannel(list.add(), t, s);
  if (meshSetIndex != -1) {
    MeshChannel& c = list.add();
    c.init(4, 1, kChannelMeshSetEntry, 0, kChannelBytes, true);
    *c.as<int32_t>() = meshSetIndex;
  }
  makeVoxelIndexChannel(list.add(), index);
  bool subdivide = false;
  MeshSubdivSettings request;

  // An instance of another voxel carries its transform, index and source but no geometry of its
  // own, so nothing is read from the schema here.
  if (instanceSource != -1) {
    makeInstanceSourceChannel(list.add());
  } else {
    MeshChannel instancesChannel;
    if (makeInstancesChannel(instancesChannel)) appendChannel(list.channels, instancesChannel);

    const Read read = readAt(t, homogeneous_ != 0);
    const auto& counts = read.sample.getFaceCounts();
    const uint64_t faces = elementsOf(counts.get());
    if (faces == 0) return nullptr;
    faceVertexCount_ = 0;
    for (uint64_t f = 0; f < faces; ++f) faceVertexCount_ += counts->get()[f];

    MeshChannel positions;
    if (!makePositions(read, t, positions)) return nullptr;
    appendChannel(list.channels, positions);
    MeshChannel facesChannel;
    if (!makeFaces(read.sample, facesChannel)) return nullptr;
    appendChannel(list.channels, facesChannel);
    makeFaceInfo(read.sample, read.interval.first, list.add());

    if (!file->buildingPreview()) {
      const MeshSubdivSettings& settings = file->subdivision();
      // A subdivision schema is subdivided whenever the level is above zero, a polygon mesh only
      // if the file asks for it on all meshes. Previews skip it.
      if (settings.level > 0 && (kSubdivision || file->subdivideAll())) {
        subdivide = true;
        request = settings;
      }
    }
    // Must be set before makeAttributeChannels, which leaves out normals for a mesh about to be
    // subdivided.
    subdividing_ = subdivide;
    makeAttributeChannels(read, t, s, list.channels);
    makeCreases(t, list.channels);
  }

  MeshChannelList channels;
  channels.reserve(list.channels.size());
  for (const MeshChannel& c : list.channels) channels.push_back(c);
  auto* voxel = new MeshVoxel();
  voxel->voxelIndex = index;
  voxel->setChannels(std::move(channels));
  // The voxel now holds the same data pointers, so the list has to forget them or its destructor
  // would free the voxel's data.
  list.channels.clear();
  if (subdivide) {
    try {
      voxel->subdivide(request, file->subdivisionPool());
    } catch (...) {
      // The list no longer covers the channels at this point, so they are released by hand before
      // the voxel is deleted and the exception passed on.
      voxel->freeChannels();
      delete voxel;
      throw;
    }
  }
  voxel->sortChannels();
  voxel->setLoadState(file->loadState());
  return voxel;
}

namespace {

// A channel maker whose data cannot be read (or stored) leaves its channel out; the build
// goes on.
template <class F>
bool guarded(F&& make) {
  try {
    make();
    return true;
  } catch (...) {
  }
  return false;
}

// Takes a made channel into the list; a failed one is released.
void keep(std::vector<MeshChannel>& channels, MeshChannel& channel, bool made) {
  if (made && channel.data)
    appendChannel(channels, channel);
  else
    channel.freeData();
  // The header is reset so that a later test of data finds something only if a maker threw before
  // its channel was kept or released.
  channel = MeshChannel();
}

}  // namespace

// Runs each maker under guarded, so one unreadable attribute does not cost the others. The order
// matters: normals are made from the positions as sampled, and only afterwards may the velocities
// move those vertices.
template <class Schema>
void AlembicMesh<Schema>::makeAttributeChannels(const Read& read, double t, float s, std::vector<MeshChannel>& channels) {
  // Channels 0 and 1 are the first geometry channels of the list.
  const MeshChannel* positions = nullptr;
  const MeshChannel* faces = nullptr;
  for (const MeshChannel& c : channels) {
    if (c.id == kChannelVertices) positions = &c;
    if (c.id == kChannelFaces) faces = &c;
  }
  if (!positions || !faces) return;
  // Later appends may move the list: the makers see copies of the two headers.
  const MeshChannel positionsView = *positions, facesView = *faces;
  // The context borrows raw pointers to the sample's counts and to the two header copies, so these
  // must outlive every maker called with it.
  MeshBuildContext build;
  build.voxel = this;
  build.file = file;
  build.arbGeomParams = schema_.getArbGeomParams();
  build.t = t;
  build.s = s;
  build.blend = homogeneous_ != 0;
  build.faceCounts = read.sample.getFaceCounts()->get();
  build.faceCount = read.sample.getFaceCounts()->size();
  build.vertexCount = static_cast<uint64_t>(vertexCount);
  build.faceVertexCount = static_cast<uint64_t>(faceVertexCount_);
  build.triangleCount = static_cast<uint64_t>(triangleCount_);
  build.positions = &positionsView;
  build.faces = &facesView;
  build.reverse = (file->geometryFlags() & 4) != 0;

  MeshChannel velocities;
  const bool velocitiesRead = guarded([&] {
    if (!makeMeshVelocities(build, schema_.getPositionsProperty(), schema_.getVelocitiesProperty(),
                            staticPositions != 0, velocities))
      velocities.freeData();
  });
  // A maker that threw may have allocated already; without this its storage would leak, since
  // velocities is not in the list yet.
  if (!velocitiesRead) velocities.freeData();

  MeshChannel a, b;
  guarded([&] { keep(channels, a, makeMaterialPathChannel(build, read.interval.first, a)); });
  for (const std::string& name : mapChannelNames) {
    guarded([&] {
      const bool made = makeUVSet(build, schema_, name, a, b);
      // A UV set whose faces index past its values is left out.
      if (made && b.data) {
        const uint32_t* f = b.as<uint32_t>();
        for (uint64_t i = 0; i < 3ull * b.elementCount; ++i)
          if (f[i] >= a.elementCount) {
            b.freeData();
            keep(channels, a, false);
            return;
          }
      }
      keep(channels, a, made);
      keep(channels, b, made && b.data);
    });
    if (a.data) keep(channels, a, false);
    if (b.data) keep(channels, b, false);
  }

  if (!file->buildingPreview() && !subdividing_) {
    const int mode = file->normalsMode();
    const float angle = file->smoothingAngle();
    guarded([&] {
      bool fileNormals = false;
      if constexpr (!kSubdivision) {
        if (mode != 1) fileNormals = readFileNormals(build, schema_.getNormalsParam(), a, b);
        if (fileNormals) {
          keep(channels, a, true);
          keep(channels, b, b.data != nullptr);
        } else {
          a.freeData();
          b.freeData();
          a = b = MeshChannel();
        }
      }
      // Mode 1 smooths without looking at the file's normals, while mode 2 smooths a polygon mesh
      // only if the file gave none. For a subdivision schema no file normals are read, so both
      // modes smooth. An angle of zero or less makes none.
      const bool smooth = kSubdivision ? (mode == 1 || mode == 2) : (mode == 1 || (mode == 2 && !fileNormals));
      if (smooth && angle > 0) {
        makeSmoothNormals(build, angle, a, b);
        keep(channels, a, true);
        keep(channels, b, b.data != nullptr);
      }
    });
    if (a.data) keep(channels, a, false);
    if (b.data) keep(channels, b, false);
  }

  if (velocities.data) {
    appendChannel(channels, velocities);
    guarded([&] { keep(channels, a, addVelocityAlias(a, velocities)); });
    const double w = read.interval.weight;
    if (!homogeneous_ && weighs(w) && s != 0) {
      // The sample was taken at another time: move the vertices to t along the motion.
      const float ratio = static_cast<float>(w / s);
      for (MeshChannel& c : channels) {
        if (c.id != kChannelVertices) continue;
        float* p = c.as<float>();
        const float* v = velocities.as<float>();
        for (uint64_t i = 0; i < 3ull * c.elementCount; ++i) p[i] = p[i] + v[i] * ratio;
      }
    }
  }

  const int count = getAttributeChannelCount();
  for (int i = 0; i < count; ++i) {
    guarded([&] {
      const bool made = addAttributeMapChannel(build, a, b, i);
      keep(channels, a, made);
      keep(channels, b, made && b.data);
    });
    if (a.data) keep(channels, a, false);
    if (b.data) keep(channels, b, false);
  }

  guarded([&] { makeObjectIdChannel(build, a); keep(channels, a, true); });
  if (a.data) keep(channels, a, false);
  guarded([&] { keep(channels, a, makeUserAttributeChannel(build, a)); });
  if (a.data) keep(channels, a, false);
}

// Adds k - 2 for each face of at least three vertices, from the counts alone: 4, 2 and 3 give 2 +
// 0 + 1 = 3. The sum is kept in 64 bits and capped at INT_MAX. No member is changed.
template <class Schema>
int AlembicMesh<Schema>::primitiveCount(double t) const {
  const auto& property = schema_.getFaceCountsProperty();
  if (!property.valid() || property.getNumSamples() == 0) return 0;
  const SampleInterval interval =
      findSampleInterval(settings, t, homogeneous_ != 0, schema_.getTimeSampling(), schema_.getNumSamples());
  const auto counts = property.getValue(interval.first);
  int64_t total = 0;
  const uint64_t n = elementsOf(counts.get());
  for (uint64_t f = 0; f < n; ++f)
    if (counts->get()[f] >= 3) total += counts->get()[f] - 2;
  return static_cast<int>(std::min<int64_t>(total, INT_MAX));
}

// Takes the bounds stored in the file at time x, blended where the topology allows it, and carries
// them through the world transform at x. The box stays empty if none are stored.
template <class Schema>
MeshBox AlembicMesh<Schema>::storedBounds(double x) const {
  const MeshTransformKey m = worldTransform(x);
  MeshBox box;
  const auto& property = schema_.getSelfBoundsProperty();
  if (!property.valid() || property.getNumSamples() == 0) return box;
  const auto sampling = schema_.getTimeSampling();
  const index_t n = static_cast<index_t>(std::max<std::size_t>(schema_.getNumSamples(), 1));
  const SampleInterval interval = findSampleInterval(settings, x, homogeneous_ != 0, sampling, n);
  Imath::Box3d bounds = property.getValue(interval.first);
  if (blendsBounds(interval, homogeneous_, sampling, n)) {
    const Imath::Box3d second = property.getValue(interval.second);
    const double w = interval.weight;
    bounds.min = bounds.min * (1 - w) + second.min * w;
    bounds.max = bounds.max * (1 - w) + second.max * w;
  }
  // A box inverted on any axis is empty; transforming its corners would turn it into a real
  // extent.
  if (bounds.min.x > bounds.max.x || bounds.min.y > bounds.max.y || bounds.min.z > bounds.max.z) return box;
  // A rotation can make any corner the extreme one, so all eight are transformed. The bits of
  // corner choose the side per axis: 5 is binary 101, which takes the maximum of x and z and the
  // minimum of y.
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {static_cast<float>(corner & 1 ? bounds.max.x : bounds.min.x),
                        static_cast<float>(corner & 2 ? bounds.max.y : bounds.min.y),
                        static_cast<float>(corner & 4 ? bounds.max.z : bounds.min.z)};
    addTransformed(box, m, p);
  }
  return box;
}

// Extends the box by every vertex at both ends of the interval, each under the transform of its
// own time. The motion is sought first in the positions at t + s, then in velocities, and a mesh
// with neither is handled by the two cases at the end.
template <class Schema>
MeshBox AlembicMesh<Schema>::exactBounds(double t, float s) const {
  MeshBox box;
  PositionSampler at;
  at.init(settings, t, homogeneous_ != 0, schema_.getPositionsProperty());
  const uint64_t n = at.getCount();
  if (n < 1 || n > kMaxCount) return box;
  const MeshTransformKey t0 = worldTransform(t), t1 = worldTransform(t + s);
  // The motion over [t, t + s], as a build's channel 7 would hold it.
  std::vector<Imath::V3f> motion;
  const float multiplier = file->velocityMultiplier();
  if (velocitySource != 1 && homogeneous_ && !staticPositions) {
    PositionSampler later;
    later.init(settings, t + s, true, schema_.getPositionsProperty());
    // Vertices can be paired by index only if both times have equally many; otherwise motion stays
    // empty and velocities are tried.
    if (later.getCount() == n) {
      motion.resize(n);
      for (uint64_t i = 0; i < n; ++i)
        motion[i] = later.getValue(static_cast<int32_t>(i)) - at.getValue(static_cast<int32_t>(i));
    }
  }
  if (motion.empty()) {
    const SamplerHandle<VectorSampler> velocities = readVelocities(
        settings, *file, t, homogeneous_ != 0, schema_.getArbGeomParams(), schema_.getVelocitiesProperty());
    if (velocities && velocities->getCount() == n) {
      motion.resize(n);
      for (uint64_t i = 0; i < n; ++i) motion[i] = velocities->getValue(static_cast<int32_t>(i)) * s;
    }
  }
  if (!motion.empty()) {
    if (multiplier != 1.0f)
      for (Imath::V3f& m : motion) m *= multiplier;
    float ratio = 0;
    if (!homogeneous_) {
      const SampleInterval offset =
          findSampleInterval(settings, t, false, schema_.getTimeSampling(), schema_.getNumSamples());
      // Mirrors the shift a build applies to a sample taken at another time, so that the box
      // encloses the vertices where the build puts them. With s = 0 there is no shift.
      ratio = s != 0 ? static_cast<float>(offset.weight / s) : 0.0f;
    }
    for (uint64_t i = 0; i < n; ++i) {
      const Imath::V3f p = at.getValue(static_cast<int32_t>(i)) + motion[i] * ratio;
      const Imath::V3f q = p + motion[i];
      addTransformed(box, t0, &p.x);
      addTransformed(box, t1, &q.x);
    }
    return box;
  }
  // Without vertex motion only the object can move, so the same points are added under both
  // transforms.
  if (!homogeneous_ || staticPositions) {
    for (uint64_t i = 0; i < n; ++i) {
      const Imath::V3f p = at.getValue(static_cast<int32_t>(i));
      addTransformed(box, t0, &p.x);
      addTransformed(box, t1, &p.x);
    }
    return box;
  }
  // Reached by a homogeneous, animated mesh for which no motion was found, for instance when
  // velocitySource is 1 but there are no velocities. The sampled positions at t + s then stand in,
  // without the velocity multiplier.
  PositionSampler later;
  later.init(settings, t + s, true, schema_.getPositionsProperty());
  if (later.getCount() < n) return box;
  for (uint64_t i = 0; i < n; ++i) {
    const Imath::V3f p = at.getValue(static_cast<int32_t>(i));
    const Imath::V3f q = later.getValue(static_cast<int32_t>(i));
    addTransformed(box, t0, &p.x);
    addTransformed(box, t1, &q.x);
  }
  return box;
}

template <class Schema>
MeshBox AlembicMesh<Schema>::bbox(double t, float s) {
  // A NaN time would never find its entry again: answered empty, not cached.
  if (std::isnan(t) || std::isnan(s)) return MeshBox();
  // Held through the computation as well as the lookup, so a second caller with the same times
  // waits and finds the stored box instead of computing it again.
  std::lock_guard<std::mutex> guard(boxes_.lock());
  MeshBox box;
  if (boxes_.find(t, s, &box)) return box;
  if (file->exactMotionBounds() & 1) {
    box = exactBounds(t, s);
  } else {
    box = storedBounds(t);
    // The second end is read only if the vertices or the transform can change; otherwise it would
    // add the same box.
    if (!staticPositions || !staticTransform) box.extend(storedBounds(t + s));
  }
  boxes_.insert(t, s, box);
  return box;
}

// The member templates are defined in this source file, so other sources can link only against the
// two schemas instantiated here.
template class AlembicMesh<AbcGeom::IPolyMeshSchema>;
template class AlembicMesh<AbcGeom::ISubDSchema>;

}  // namespace ZUtils
