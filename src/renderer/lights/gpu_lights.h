#pragma once
// The GPU side of the scene's lights: one `HLSLLightData` record per visible light,
// rebuilt from the light records whenever lights or their settings change, the light
// tree over the bounded ones, and both tables uploaded to every device. The scene drives
// it (`zedx::Scene::updateGPULights`); what it needs of the scene's main structure, the
// sky and the baked light textures comes through the small interfaces below.

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/table.h"
#include "renderer/gpu/gpu_allocation.h"
#include "renderer/lights/environment.h"
#include "renderer/lights/light_records.h"
#include "renderer/shaders/lightsampling/hlsl_light_records.h"
#include "zeth/math_types.h"

namespace zedx {

class Device;
class PhotometricFileManager;

// The renderer's light settings and the scene's units, as the records are built from them.
struct GpuLightSettings {
  bool lightsEnabled = true;
  bool lightTree = false;
  int32_t lightTreeSamples = 1;
  float metersScale = 1.0f;
  float photometricScale = 1.0f;
  float globalLightScale = 1.0f;
  float globalLightColor[3] = {1.0f, 1.0f, 1.0f};
};

// The instances of emitting shapes in the scene's main structure. Each setter marks the
// instance dirty only when its value changes.
class LightShapeInstances {
 public:
  virtual uint32_t mask(int32_t id) = 0;
  virtual void setMask(int32_t id, uint32_t mask) = 0;
  virtual void setInstanceWord(int32_t id, uint32_t word) = 0;
  virtual void setTransform(int32_t id, const ZUtils::Transform& transform) = 0;

 protected:
  ~LightShapeInstances() = default;
};

// What the sun record takes from the sun-and-sky model of a sun light.
struct SunLightValues {
  float sunColor[3] = {0, 0, 0};        // the model's sun radiance
  float correctedColor[3] = {0, 0, 0};  // after the environment's colour correction
  float cosRadius = 1.0f;               // cosine of the disc's angular radius
  ZUtils::Vector tangent, bitangent, direction;
  ZUtils::Transform transform;
};

class SunLightSource {
 public:
  virtual void sunLightValues(LightEx& light, const EnvParams& env, float photometricScale, SunLightValues& out) = 0;

 protected:
  ~SunLightSource() = default;
};

// Without a sky model: the light's own colour and intensity, a disc of the sun's mean
// angular radius times its size multiplier, along the normalised third axis.
void defaultSunLightValues(const LightEx& light, SunLightValues& out);

// One variant (disc or rectangle) of a baked light texture.
struct BakedLightTexture {
  int32_t texID = -1;
  int32_t impMapTexID = -1;
  int32_t resolution = 0;
};

class BakedLightTextures {
 public:
  // False when the key has no entry.
  virtual bool find(uint32_t key, bool disc, BakedLightTexture& out) = 0;

 protected:
  ~BakedLightTextures() = default;
};

// What the per-light step reads besides the light.
struct GpuLightContext {
  GpuLightSettings settings;
  const EnvParams* env = nullptr;
  PhotometricFileManager* iesCache = nullptr;
  LightShapeInstances* shapes = nullptr;
  SunLightSource* sun = nullptr;
  BakedLightTextures* bakedTextures = nullptr;
  // g: the global light level, each component clamped at 0, times max(0, scale).
  float globalLevel[3] = {1, 1, 1};
};

void computeGlobalLightLevel(const GpuLightSettings& settings, float out[3]);

bool isShapeLight(int32_t type);
bool isPortal(const Light& light);
// Directional lights, the sun, domes, and 3ds Max directional lights without decay.
bool isUnboundedLight(const Light& light);

// A record as appended before its light's fields are written.
HLSLLightData defaultLightData();
// Axes and position, and the inverse 3 x 3 (cofactors in double) with -(inverse x pos).
// False for a singular 3 x 3: the inverse is then left zero.
bool setTransform(HLSLLightData& record, const ZUtils::Transform& transform);
ZUtils::Vector rectLightNormal(const ZUtils::Vector& x, const ZUtils::Vector& y, const ZUtils::Vector& third);

// Per-type fields. The first three return the frame the record's axes take; a null
// record computes only that frame (and the shape instance's transform).
ZUtils::Transform computeRectLightDistribution(HLSLLightData* record, LightEx& light, const GpuLightContext& ctx);
ZUtils::Transform computeSphereLightData(HLSLLightData* record, LightEx& light, const GpuLightContext& ctx);
ZUtils::Transform computeSunLightData(HLSLLightData& record, LightEx& light, const GpuLightContext& ctx);
void computeMaxLightData(HLSLLightData& record, const LightEx& light);
void computeSpotConeData(HLSLLightData& record, const LightEx& light);
void computeIESLightData(HLSLLightData& record, const LightEx& light, const GpuLightContext& ctx);
void lookupBakedLightTexture(HLSLLightData& record, const LightEx& light, const GpuLightContext& ctx);

// What a build has logged of the lights it left out (each reason once a build).
struct LeftOutLights {
  bool singular = false;
  bool notFinite = false;
};

// The per-light step: appends the light's record (setting its `gpuIndex`) unless it is
// off or black and not forced, and keeps its shape instance in step. A light whose
// transform is singular or whose colour is not finite gets no record, logged through `log`;
// negative colour components become 0.
void updateGPULight(LightEx& light, ZE::Table<HLSLLightData, 0>& records, const GpuLightContext& ctx, bool force,
                    LeftOutLights* log = nullptr);

// The records, the tree nodes and their buffers on every device.
class GpuLights {
 public:
  // Test seam: answers false to refuse the upload of one buffer (tree: true for the tree).
  class UploadGate {
   public:
    virtual bool allow(int device, bool tree) = 0;

   protected:
    ~UploadGate() = default;
  };

  // Rebuilds records and tree from the table, uploads both to every device, logs unless
  // muted. Answers false when a device buffer could not be had: the uploaded counts and
  // the light counts are then 0 everywhere (no device reads past its buffers).
  // `sizeShadowRays` runs after the upload, inside the timed part (the scene sizes its
  // shadow-ray buffers there).
  bool update(LightTable& lights, const GpuLightContext& ctx, const ZE::Table<Device*>& devices, bool muted,
              const std::function<void()>& sizeShadowRays = {});

  // Rewrites one light's record in place (its leaf kept, its shape left alone) and
  // uploads the records again: the sky bake's refresh of its sun. False when the light
  // has no record or the upload failed (then as for `update`).
  bool refreshLight(LightEx& light, const GpuLightContext& ctx, const ZE::Table<Device*>& devices);

  const ZE::Table<HLSLLightData, 0>& records() const { return records_; }
  const ZE::Table<HLSLLightTreeNode, 0>& nodes() const { return nodes_; }
  int32_t numLights = 0;
  int32_t numImportantLights = 0;
  int32_t sunLightIdx = -1;
  // What the shader-resource views see.
  int32_t uploadedLightCount = 0;
  int32_t uploadedNodeCount = 0;
  bool outOfMemory = false;

  GpuAllocationHandle& lightBuffer(int d) { return grow(d).lights; }
  GpuAllocationHandle& treeBuffer(int d) { return grow(d).tree; }
  // Null until the device has had an upload.
  const GpuAllocationHandle* lightBufferIf(int d) const {
    return size_t(d) < perDevice_.size() ? &perDevice_[size_t(d)].lights : nullptr;
  }
  const GpuAllocationHandle* treeBufferIf(int d) const {
    return size_t(d) < perDevice_.size() ? &perDevice_[size_t(d)].tree : nullptr;
  }
  void setUploadGate(UploadGate* gate) { gate_ = gate; }
  // Each device's buffers go once the work recorded so far has completed.
  void releaseBuffers(const ZE::Table<Device*>& devices);

 private:
  struct DeviceBuffers {
    GpuAllocationHandle lights;
    GpuAllocationHandle tree;
  };
  DeviceBuffers& grow(int d) {
    if (size_t(d) >= perDevice_.size()) perDevice_.resize(size_t(d) + 1);
    return perDevice_[size_t(d)];
  }
  bool upload(const ZE::Table<Device*>& devices, bool withTree);

  ZE::Table<HLSLLightData, 0> records_;
  ZE::Table<HLSLLightTreeNode, 0> nodes_;
  std::vector<DeviceBuffers> perDevice_;
  UploadGate* gate_ = nullptr;
};

// Replaces the handle's buffer with a device-local one holding the bytes (copied through
// an upload buffer on the device's direct list, then generic read); no bytes release it.
// The old buffer lives until the recorded work completes. The caller checks the handle.
void releaseWhenDone(Device& device, GpuAllocationHandle& handle);
void uploadBuffer(Device& device, GpuAllocationHandle& handle, const void* bytes, uint64_t size);

}  // namespace zedx
