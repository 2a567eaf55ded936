#pragma once
// Rays traced through a top-level structure's build on one device, with one hit record
// per hit-group index the wrapper lays out (ten ray types per geometry); each record
// reports its own index, so a hit shows which record the traversal chose.

#include "renderer/scene/tlas_wrapper.h"

#include <vector>

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/device.h"
#include "renderer/scene/testing/probe_rays.h"

namespace zedx::testing {

struct TLASProbeHit {
  uint32_t hit;
  float t;
  uint32_t instanceId;
  uint32_t instanceIndex;  // the TLAS entry
  uint32_t geometry;
  uint32_t primitive;
  uint32_t record;
  uint32_t pad;
};

class TLASProbe {
 public:
  explicit TLASProbe(Device& device);
  ~TLASProbe();
  TLASProbe(const TLASProbe&) = delete;
  TLASProbe& operator=(const TLASProbe&) = delete;

  bool valid() const { return bool(pipeline_); }
  // Traces through device d's structure (this probe's device) with the ray mask and ray
  // type; executes and waits. Empty when a buffer could not be had.
  std::vector<TLASProbeHit> trace(const TLASWrapper& tlas, int d, const std::vector<ProbeRay>& rays,
                                  uint32_t mask = 0xFF, uint32_t rayType = 0);

 private:
  Device& device_;
  ComRef<ID3D12RootSignature> global_;
  ComRef<ID3D12RootSignature> local_;
  ComRef<ID3D12StateObject> pipeline_;
};

}  // namespace zedx::testing
