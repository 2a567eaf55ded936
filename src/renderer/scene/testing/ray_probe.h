#pragma once
// A small ray-tracing library for checking meshes on the software device: rays from a
// buffer, traced through a one-instance top level over a mesh's current structure, with
// one hit record per geometry bound to the four descriptors the mesh writes. The closest
// hit reports what it hit and the point rebuilt from the geometry's own arrays.

#include "renderer/scene/blas_wrapper.h"

#include <vector>

#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/device.h"
#include "renderer/scene/testing/probe_rays.h"

namespace zedx::testing {

class RayProbe {
 public:
  explicit RayProbe(Device& device);
  ~RayProbe();
  RayProbe(const RayProbe&) = delete;
  RayProbe& operator=(const RayProbe&) = delete;

  // The pipeline was made.
  bool valid() const { return bool(pipeline_); }
  // Traces the rays against device d of the mesh (this probe's device); executes and
  // waits. Empty when a buffer could not be had or the mesh has no structure there.
  std::vector<ProbeHit> trace(const BLASWrapper& mesh, int d, const std::vector<ProbeRay>& rays);

 private:
  Device& device_;
  ComRef<ID3D12RootSignature> global_;
  ComRef<ID3D12RootSignature> local_;
  ComRef<ID3D12StateObject> pipeline_;
};

}  // namespace zedx::testing
