#pragma once
// The mesh-source interface that proxy readers implement, with the writers that store any
// mesh source as a .zemesh file.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "import/meshfile/bit_set.h"
#include "import/meshfile/mesh_error.h"
#include "import/meshfile/mesh_sets.h"
#include "import/meshfile/mesh_voxel.h"
#include "import/meshfile/stream_io.h"
#include "import/meshfile/zemesh_format.h"

namespace ZUtils {

// A material resolved by name: (name, number).
using ResolvedMaterial = std::pair<std::string, int>;

// State of one .zemesh being written frame by frame.
struct MeshFileWriter {
  CheckedVector<VoxelTable> frames;
  PStream* stream = nullptr;
  uint64_t tableOffsetPosition = 0;
  ErrorCode error;  // the first write error; later writes are not tried
};

class MeshInterface {
 public:
  virtual ~MeshInterface() = default;

  virtual int getNumFrames() { return 1; }
  virtual void setCurrentFrame(float) {}
  virtual int getNumVoxels() = 0;
  virtual MeshBox getVoxelBBox(int index, uint32_t frameKey) { return {}; }
  virtual MeshBox getVoxelBBox(int index) = 0;
  virtual uint32_t getVoxelFlags(int index) = 0;
  virtual MeshVoxel* getVoxel(int index, uint32_t frameKey, uint64_t* memory,
                              MeshViewProvider* viewProvider) {
    return nullptr;
  }
  virtual MeshVoxel* getVoxel(int index, uint64_t* memory, MeshViewProvider* viewProvider) {
    return getVoxel(index, memory);
  }
  virtual MeshVoxel* getVoxel(int index, uint64_t* memory) = 0;
  virtual void releaseVoxel(int index, uint64_t* memory) {}
  virtual void releaseVoxel(MeshVoxel* voxel, uint64_t* memory) = 0;
  virtual void setPreviewMode(int) {}

  // Writers over the operations above. They answer 1 (true) on success and 0 (false) with
  // the first error in `error` when a voxel cannot be had, memory is short or a write fails.
  int writeToStream(PStream& stream, ErrorCode* error = nullptr);
  // Writes a temporary file beside `name` and renames it over `name` only when complete.
  bool writeToFile(const char* name, ErrorCode* error = nullptr);
  // Union of the boxes of the voxels that are neither preview nor hidden.
  MeshBox getBBox();
  // A new writer; with `append` the stream holds a .zemesh whose frames are kept and new
  // voxels go after all of its bytes, so the old table stays valid until endWrite.
  MeshFileWriter* beginWrite(PStream& stream, bool append, ErrorCode* error = nullptr);
  int writeVoxel(MeshVoxel& voxel, const MeshBox& box, uint32_t flags, MeshFileWriter* writer);
  int beginFrame(MeshFileWriter* writer);
  // Writes the table after the voxels, then points the table offset at it; frees the writer.
  int endWrite(MeshFileWriter* writer, ErrorCode* error = nullptr);

  virtual int getFileType() { return 0; }
  virtual ResolvedMaterial getResolvedMaterial(int id) { return {}; }
  virtual int getMapChannelIndex(const char* name) { return -1; }
  virtual int getMapChannelIndex(int kind, const char* name) { return -1; }

 private:
  MeshFileWriter* beginWriting(PStream& stream, bool append, ErrorCode* error);
};

// Receives the errors of voxel requests that have no error output of their own.
class MeshErrorSink {
 public:
  virtual ~MeshErrorSink() = default;
  virtual void reportError(const ErrorCode& error) = 0;
};

// Resolves a material name of a proxy into the scene's material.
class MeshMaterialResolver {
 public:
  virtual ~MeshMaterialResolver() = default;
  virtual ResolvedMaterial resolve(const char* name) = 0;
};

// Gives a voxel's level metric from its box centre (x, y, z, z).
class VoxelLevelEvaluator {
 public:
  virtual ~VoxelLevelEvaluator() = default;
  virtual float evaluate(const float centre[4]) = 0;
};

// Parameter block of the readers; the .zemesh reader uses only the frame-offset output.
struct MeshFileParams {
  float* frameOffsetOut = nullptr;
};

using HostListEntry = std::pair<std::string, int>;

class MeshFile : public MeshInterface {
 public:
  using MeshInterface::getVoxel;
  using MeshInterface::releaseVoxel;

  // Opens the first of the names; an empty list fails with "No input file(s)!".
  virtual ErrorCode init(const std::vector<std::string>& names, const char* objectPath);
  virtual ErrorCode init(const char* path) = 0;
  virtual void clear() = 0;
  virtual void updateVoxelMetrics(VoxelLevelEvaluator* evaluator) = 0;

  virtual void setFPS(float) {}
  virtual void setNormals(int mode, float angle) {}
  virtual void setExactMotionBounds(int) {}
  virtual void setPreviewFaceLimit(int) {}
  virtual void setPreviewStrandLimit(int) {}
  virtual void setFaceSetMode(int) {}
  virtual void setUseFullNames(int) {}
  virtual void setVoxelVisibility(const BitSet&) {}
  virtual void setPreviewFaceMask(const BitSet&) {}
  virtual void setPreviewHairMask(const BitSet&) {}
  virtual void setTransformSwitch(int) {}
  virtual void setFloatSettingA(float) {}
  virtual void setLoadState(void*) {}
  virtual void setPreviewParticleLimit(int) {}
  virtual void setPreviewParticleMask(const BitSet&) {}
  virtual void setFloatSettingB(float) {}
  virtual void setParams(const MeshFileParams&) {}
  virtual void setSubdivisionPool(void*) {}
  virtual void setMaterialResolver(MeshMaterialResolver*) {}
  virtual void setRequestedLevel(const int*) {}
  virtual void setPixelScale(const float*) {}
  virtual void setViewContextFlag(const uint8_t*) {}
  virtual void setHostInteger(const int*) {}

  virtual int* getHostInteger() = 0;
  virtual void setVoxelRemap(const std::vector<int>&) {}
  virtual int remapVoxelIndex(int index) { return index; }
  virtual void setErrorSink(MeshErrorSink*) {}
  virtual int getHostListCount() = 0;
  virtual HostListEntry getHostListEntry(int i) = 0;
  virtual void setHostList(const std::vector<HostListEntry>& list) = 0;
  virtual MeshSetsData* getMeshSetsData() { return nullptr; }
  virtual uint64_t getNumPrimitives(uint32_t kindMask) { return 0; }
};

}  // namespace ZUtils
