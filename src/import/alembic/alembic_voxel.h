#pragma once

// The voxels of an Alembic mesh file: one imported object each, able to report its box
// and build a mesh voxel at any time; the preview voxel, last, stands for the archive.

#include <cstdint>
#include <string>
#include <vector>

#include "import/alembic/alembic_read_settings.h"
#include "import/alembic/bounds_cache.h"
#include "import/alembic/format/geom/abc_geom.h"
#include "import/meshfile/mesh_transform.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/zemesh_format.h"

namespace ZUtils {

class AlembicMeshFile;

// Map channels take ids 1000 + n with their faces at 2000 + n: n stays below 1000.
constexpr int kMapChannelLimit = 1000;

class AlembicVoxel {
 public:
  explicit AlembicVoxel(AlembicMeshFile* file);
  virtual ~AlembicVoxel() = default;
  AlembicVoxel(const AlembicVoxel&) = delete;
  AlembicVoxel& operator=(const AlembicVoxel&) = delete;

  virtual int kindFlags() const = 0;
  // The box at t, widened over the step s.
  virtual MeshBox bbox(double t, float s) = 0;
  // A new voxel, or null when the object has no geometry at t.
  virtual MeshVoxel* build(int index, double t, float s) = 0;
  virtual int materialCount() const { return 1; }
  virtual int primitiveCount(double) const { return 0; }
  virtual std::string name() const { return {}; }
  virtual std::string fullName() const { return {}; }
  virtual int faceSetCount() const { return 0; }
  virtual std::string faceSetName(int) const { return {}; }
  virtual const Alembic::Abc::IObject* object() const { return nullptr; }

  // Mesh: its face-set count, at least 1; hair and particles: 1.
  virtual int getIndexCount() const { return 1; }

  // Attribute channels: the vector attribute names, then the scalar names one per channel
  // (sample mode non-zero) or packed three to a channel as "r_A; g_B; b_C; ".
  int getAttributeChannelCount() const;
  std::string getAttributeChannelName(int index) const;

  // The name lists the file-wide channel tables are built from, read once at construction
  // from a schema's own compound and its arbitrary geometry parameters.
  void collectAttributeNames(const Alembic::Abc::ICompoundProperty& arbGeomParams);
  void collectMaterialPaths(const Alembic::Abc::ICompoundProperty& arbGeomParams);
  void collectMapChannelNames(const Alembic::Abc::ICompoundProperty& schema,
                              const Alembic::Abc::ICompoundProperty& arbGeomParams);
  // All three scans over a mesh schema.
  void scanMeshAttributes(const Alembic::Abc::ICompoundProperty& schema,
                          const Alembic::Abc::ICompoundProperty& arbGeomParams);

  // A channel 1000 + k sharing the velocity channel's data (not owned), where k is the
  // file's attribute-channel number of "velocity"; false when there is none.
  bool addVelocityAlias(MeshChannel& alias, const MeshChannel& velocities) const;

  // Channel 47: the world transforms at t and t + s.
  int makeTransformChannel(MeshChannel& channel, double t, float s) const;
  int makeInstanceSourceChannel(MeshChannel& channel) const;
  int makeInstancesChannel(MeshChannel& channel) const;
  int makeVoxelIndexChannel(MeshChannel& channel, int index) const;

  // Keeps, nearest first, every xform of the ancestor list (root first, the object last)
  // that has samples, and widens [start, end] by their samples and visibility samples.
  void collectTransforms(const std::vector<Alembic::Abc::AbcA::ObjectReaderPtr>& ancestors, double& start,
                         double& end);
  MeshTransformKey worldTransform(double t) const;
  bool isStatic() const { return staticPositions != 0 && staticTransform != 0; }
  std::size_t cachedBoxes() const {
    std::lock_guard<std::mutex> guard(boxes_.lock());
    return boxes_.size();
  }

  AlembicMeshFile* file;
  std::vector<Alembic::AbcGeom::IXformSchema> transforms;
  int staticPositions = 1;
  int staticTransform = 1;
  int defaultObjectId = -1;
  int materialBase = -1;
  int vertexCount = 0;
  int meshSetIndex = -1;
  int hasVelocities = 0;
  int velocitySource = 0;
  uint32_t flags = 0;
  int instanceSource = -1;
  std::vector<int> instances;
  int ordinal = -1;
  int firstIndex = -1;
  std::vector<std::string> mapChannelNames;
  std::vector<std::string> vectorAttributeNames;
  std::vector<std::string> scalarAttributeNames;
  std::vector<std::string> materialPaths;
  AlembicReadSettings settings;

 protected:
  // Guards the box cache of this voxel: boxes may be asked for on several threads.
  BoundsCache boxes_;
};

// Widens [start, end] by the sample times of the object's "visible" property.
void widenByVisibility(const Alembic::Abc::IObject& object, double& start, double& end);

// a before b: byte-wise as signed characters, a prefix first.
bool voxelNameLess(const std::string& a, const std::string& b);

class AlembicPreview final : public AlembicVoxel {
 public:
  explicit AlembicPreview(AlembicMeshFile* file) : AlembicVoxel(file) {}
  int kindFlags() const override { return kVoxelPreview; }
  // The union of the mesh, hair and particle voxels' boxes, hidden ones included.
  MeshBox bbox(double t, float s) override;
  MeshVoxel* build(int index, double t, float s) override;
};

// The preview voxel at t: thinned geometry of the visible objects in world space, set
// records, name lists and file-wide values. Marks invisible objects hidden on the way.
MeshVoxel* buildAlembicPreview(AlembicMeshFile& file, int index, double t, float s);

}  // namespace ZUtils
