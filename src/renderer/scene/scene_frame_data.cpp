// The per-frame blocks the shaders read and the small services of the frame function and
// the post passes: frame resources of both output sets, the colour table, the light overlay.
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <algorithm>
#include <cstring>

#include "renderer/gpu/d3d_error.h"

namespace zedx {
namespace {

// Overwrites the start of a mappable buffer with the block. If Map fails the copy is skipped and
// the buffer keeps its old contents.
void copyBlock(ID3D12Resource* buffer, const void* block, size_t bytes) {
  // An empty range, with begin equal to end, tells Direct3D that the CPU will not read the mapped
  // memory.
  const D3D12_RANGE readRangeEmpty{0, 0};
  void* bufMapped = nullptr;
  if (!checkD3D(buffer->Map(0, &readRangeEmpty, &bufMapped), "buffer->Map(0, &readRangeEmpty, (void**)&bufMapped)"))
    return;
  std::memcpy(bufMapped, block, bytes);
  buffer->Unmap(0, nullptr);
}

}  // namespace

void Scene::uploadPerFrameData(float sampleOffset, bool shiftCamera, bool firstDeviceOnly) {
  perFrameData.frameIdx = frameCounter;
  perFrameData.mcSampleOffset = sampleOffset;
  view.params.update(perFrameData.cam);
  // A usable camera has an x axis of non-zero length, so a zero one marks a previous camera that
  // was never filled.
  const swd::float4& x = perFrameData.camPrevFrame.c2w_x;
  // No previous camera yet (first frame after a load): the velocity must not read a zero one.
  if (x.x * x.x + x.y * x.y + x.z * x.z == 0.0f) perFrameData.camPrevFrame = perFrameData.cam;
  const int n = firstDeviceOnly ? std::min(1, perDevice.count()) : perDevice.count();
  // A device without the buffer is passed over here, while uploadControlData throws for one.
  for (int d = 0; d < n; ++d)
    if (ID3D12Resource* cb = perDevice[d].perFrameCB.get()) copyBlock(cb, &perFrameData, sizeof perFrameData);
  // Shifted only after the copy, so the shaders still get the older camera: moving y from -5 to -4
  // uploads -4 with previous -5, then stores -4 for the next frame.
  if (shiftCamera) perFrameData.camPrevFrame = perFrameData.cam;
}

void Scene::uploadControlData(const HLSLControlData& block, bool firstDeviceOnly) {
  HLSLControlData copy = block;
  copy.rowStride = 0;
  const int n = firstDeviceOnly ? std::min(1, perDevice.count()) : perDevice.count();
  for (int d = 0; d < n; ++d) {
    ID3D12Resource* buffer = perDevice[d].controlCB.get();
    if (!buffer) throw ComError(E_POINTER);
    // Keeps the last block sent to each device; an upload to the first device only leaves the
    // other entries as they were.
    lastControl_[d] = copy;
    copyBlock(buffer, &copy, sizeof copy);
  }
}

// The caller's block must hold at least kDebugDataBytes readable bytes.
void Scene::uploadDebugData(const void* block) {
  for (SceneDeviceRecord& pd : perDevice)
    if (ID3D12Resource* cb = pd.debugCB.get()) copyBlock(cb, block, kDebugDataBytes);
}

ComRef<ID3D12Resource> Scene::getFrameResource(bool current, int kind, int d) const {
  if (kind < 0 || kind >= kOutputKinds || d < 0 || d >= perDevice.count()) return {};
  // Only the lowest bit of outputSet counts: 6 gives set 0 as current and set 1 as previous.
  const int set = current ? (outputSet & 1) : (outputSet & 1) ^ 1;
  return perDevice[d].frame[set][kind];
}

void Scene::getLUTInfo(LUTInfo& out) const {
  out.buffer = perDevice.count() ? perDevice[0].lutData : GpuAllocationHandle{};
  out.entryCount = lutEntryCount;
  // With several devices the table is reported as one frame older: at frameCounter 10 the answer
  // is 9.
  out.frame = devices.count() > 1 ? frameCounter - 1 : frameCounter;
}

void Scene::releaseLUTData() {
  lutEntryCount = 0;
  for (SceneDeviceRecord& pd : perDevice) pd.lutData.reset();
}

void Scene::getLightOverlayData(ZE::Table<LightOverlayEntry>& out) const {
  for (int32_t i = 0; i < lights.count(); ++i) {
    const LightRecord* light = lights[i];
    if (!light || light->entry.deleted) continue;
    const int32_t type = light->entry.light.type;
    if (type == kLightRectangle || type == kLightSphere) continue;
    LightOverlayEntry entry{};
    const ZUtils::Transform& tm = light->transform;
    for (int a = 0; a < 3; ++a) {
      // Three floats for each matrix vector, then the offset: v[1].z lands at index 5 and offs.x
      // at index 9.
      entry.transform[3 * a] = tm.m.v[a].x;
      entry.transform[3 * a + 1] = tm.m.v[a].y;
      entry.transform[3 * a + 2] = tm.m.v[a].z;
    }
    entry.transform[9] = tm.offs.x;
    entry.transform[10] = tm.offs.y;
    entry.transform[11] = tm.offs.z;
    entry.lightId = uint32_t(light->entry.uid);
    entry.selected = pickBuffers && pickBuffers->map.contains(light->entry.uid) ? 1 : 0;
    out.append(entry);
  }
}

}  // namespace zedx
