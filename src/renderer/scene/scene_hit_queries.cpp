// Device 0's short ray-tracing queries whose answers the CPU needs at once: hit records
// under pixels, instance ids of a rectangle, the smallest distance along a segment; and
// the pick record's read-back and merge of the raster gizmo ids.
#include "renderer/scene/scene.h"  // the plug-in headers before the Direct3D ones

#include <algorithm>
#include <cstring>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/d3d_error.h"
#include "renderer/gpu/resources.h"
#include "renderer/shaders/rt/rt_records.h"

namespace zedx {
namespace {

// runQuery() passes this for every query in this file, hit and id queries included; the control
// data tells them apart.
constexpr int kFindDistEntry = 2;
// The result buffer holds 32 hit records.
constexpr uint32_t kQueryRecords = 32;

// Both ends are inclusive: x0 = 3, x1 = 5 is three pixels wide. Ask for width() and height() only
// when empty() is false, since the unsigned result of a reversed range is huge.
struct Rect {
  int32_t x0, x1, y0, y1;
  bool empty() const { return x0 > x1 || y0 > y1; }
  uint32_t width() const { return uint32_t(x1 - x0 + 1); }
  uint32_t height() const { return uint32_t(y1 - y0 + 1); }
};

// The part of the rectangle inside a width x height image; empty when none is.
Rect clampRect(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int64_t width, int64_t height) {
  // For a 640 pixel wide image, -5..700 becomes 0..639. A range wholly to the right, such as
  // 700..710, becomes 700..639, which empty() recognises by its reversed ends.
  Rect r{std::max(x0, 0), int32_t(std::min<int64_t>(x1, width - 1)), std::max(y0, 0),
         int32_t(std::min<int64_t>(y1, height - 1))};
  if (width <= 0 || height <= 0) r.x1 = r.x0 - 1;
  return r;
}

// Direct3D wants the rows of a texture copied to a buffer to start at multiples of 256 bytes. 100
// pixels take 400 bytes, so the pitch is 512; 64 pixels take exactly 256.
uint32_t rowPitch(int32_t width) { return (uint32_t(std::max(width, 0)) * 4u + 255u) & ~255u; }

}  // namespace

// Runs one query from start to finish: it waits for earlier GPU work, uploads the control data,
// dispatches on device 0, copies the result to the readback buffer and waits again. The caller
// gets its answer on return, at the price of stalling the GPU, so this suits short queries only.
void Scene::runQuery(const HLSLControlData& control, bool perFrame, uint32_t w, uint32_t h, ID3D12Resource* result,
                     ID3D12Resource* readback, void* out, size_t bytes) {
  Device& device = *devices[0];
  CommandWrapper& commands = *device.cmdWrapper;
  commands.waitForGpu();
  uploadControlData(control, true);
  if (perFrame) uploadPerFrameData(0.0f, false, true);
  if (!brokenState) {
    RayDispatchDesc desc;
    desc.width = w;
    desc.height = h;
    desc.devices.append(0);
    dispatchRays(desc, kFindDistEntry, false, nullptr);
  }
  // Without buffers, out keeps what the caller put there. This is why the callers fill their
  // arrays with "no hit" values first.
  if (!result || !readback) return;
  ID3D12GraphicsCommandList4* list = commands.cmdList.get();
  if (!list) throw ComError(E_POINTER);
  commands.transitionBarrier(result, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->CopyBufferRegion(readback, 0, result, 0, bytes);
  // Back to unordered access, the state the next query's first barrier names as its starting
  // state.
  commands.transitionBarrier(result, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  commands.executeAndSignal();
  // The copy has to be finished before the CPU reads the readback buffer.
  commands.waitForGpu();
  readFromBuffer(out, readback, bytes);
}

// Appends one record per pixel, row by row, to what out already holds. An empty rectangle adds
// nothing and still returns true. False means only that too many full records were asked for, and
// in that case out is emptied, earlier entries included.
bool Scene::findHitsInRect(ZE::Table<HitRecord>& out, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           int32_t flags) {
  const bool idMode = (flags & kQueryIds) != 0;
  const Rect r = clampRect(x0, x1, y0, y1, renderWidth, renderHeight);
  if (r.empty() || !devices.count()) return true;
  const uint32_t n = r.width() * r.height();
  // 8 x 4 pixels give exactly 32 records and pass; 6 x 6 give 36 and are refused. Id mode uses a
  // different buffer and is not held to this limit.
  if (!idMode && n > kQueryRecords) {
    out.setCount(0);
    return false;
  }
  // Starts from device 0's last control data and changes only the query's own fields, so the rest
  // of the setup matches what was last used.
  HLSLControlData control = lastControl_[0];
  control.intersectionFlags = flags;
  // Pixel queries set -1 here, whereas findMinDistance() passes its sample count.
  control.numMinDistSamples = -1;
  // The dispatch is only as large as the rectangle, so its corner in the image has to travel in
  // the control data.
  control.findClosestHitPixelX = r.x0;
  control.findClosestHitPixelY = r.y0;
  SceneDeviceRecord& pd = perDevice[0];
  const int first = out.count();
  if (idMode) {
    ZE::Table<int32_t> ids;
    ids.setCount(int(n));
    std::fill(ids.begin(), ids.end(), -1);
    runQuery(control, true, r.width(), r.height(), pd.closestHitIds.get(), pd.closestHitIdsReadback.get(),
             ids.items(), size_t(n) * 4);
    out.setCount(first + int(n));
    for (uint32_t i = 0; i < n; ++i) {
      // Id mode reads back nothing but ids, so the other fields keep their defaults.
      out[first + int(i)] = HitRecord{};
      out[first + int(i)].id = ids[int(i)];
    }
    return true;
  }
  shaders::HLSLClosestHitResult records[kQueryRecords] = {};
  runQuery(control, true, r.width(), r.height(), pd.closestHitResult.get(), pd.closestHitResultReadback.get(),
           records, size_t(n) * sizeof records[0]);
  out.setCount(first + int(n));
  for (uint32_t i = 0; i < n; ++i) {
    const shaders::HLSLClosestHitResult& g = records[i];
    HitRecord& h = out[first + int(i)];
    h = HitRecord{};
    h.id = g.objectId;
    h.secondId = g.secondId;
    h.distance = g.t;
    for (int k = 0; k < 3; ++k) {
      h.direction[k] = g.direction[k];
      h.normal[k] = g.normal[k];
    }
  }
  return true;
}

// A single pixel never exceeds the record limit, so the only way to get no hit entry is a pixel
// outside the image or no device; both give a default record.
HitRecord Scene::findHitAtPixel(int32_t x, int32_t y, int32_t flags) {
  ZE::Table<HitRecord> hits;
  findHitsInRect(hits, x, x, y, y, flags);
  return hits.count() ? hits[0] : HitRecord{};
}

// Writes into the caller's image at the pixels' own coordinates, with rows of imageWidth entries.
// The image is never resized, and pixels outside the clamped rectangle keep their values.
bool Scene::readInstanceIdsInRect(ZE::Table<int32_t, -1>& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                  int32_t imageWidth) {
  const Rect r = clampRect(x0, x1, y0, y1, renderWidth, renderHeight);
  if (r.empty() || !devices.count() || imageWidth <= 0) return true;
  HLSLControlData control = lastControl_[0];
  control.intersectionFlags = kQueryIds;
  control.numMinDistSamples = -1;
  control.findClosestHitPixelX = r.x0;
  control.findClosestHitPixelY = r.y0;
  const uint32_t w = r.width(), h = r.height();
  ZE::Table<int32_t> ids;
  ids.setCount(int(w * h));
  std::fill(ids.begin(), ids.end(), -1);
  SceneDeviceRecord& pd = perDevice[0];
  runQuery(control, true, w, h, pd.closestHitIds.get(), pd.closestHitIdsReadback.get(), ids.items(),
           size_t(w) * h * 4);
  // Rows that would fall outside the caller's image are left out.
  for (uint32_t row = 0; row < h; ++row) {
    for (uint32_t col = 0; col < w; ++col) {
      const int32_t x = r.x0 + int32_t(col);
      // Without this, a pixel past the right edge would land in the next row: with imageWidth 100,
      // x = 100 in row 2 gives index 300, which is the start of row 3.
      if (x >= imageWidth) break;
      const int64_t at = int64_t(r.y0 + int32_t(row)) * imageWidth + x;
      if (at < image.count()) image[int(at)] = ids[int(row * w + col)];
    }
  }
  return true;
}

bool Scene::pickIdsInRect(ZE::Table<int32_t, -1>& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                          int32_t imageWidth) {
  const bool done = readInstanceIdsInRect(image, x0, x1, y0, y1, imageWidth);
  // Has to come second: gizmo ids overwrite the instance ids just written, so a gizmo wins over
  // the object at the same pixel.
  if (pickBuffers) pickBuffers->mergeRasterGizmoIds(image, x0, x1, y0, y1, imageWidth);
  return done;
}

// Fills all 32 records with one 32 x 1 dispatch and returns the smallest distance among them, or
// kNoHitDistance when none is smaller.
float Scene::findMinDistance(const ZUtils::Vector& p1, const ZUtils::Vector& p2, const ZUtils::Vector& direction,
                             int32_t samples) {
  if (!devices.count()) return kNoHitDistance;
  HLSLControlData control = lastControl_[0];
  control.intersectionFlags = 0;
  control.numMinDistSamples = samples;
  control.findMinDistP1 = {p1.x, p1.y, p1.z, 1};
  control.findMinDistP2 = {p2.x, p2.y, p2.z, 1};
  control.findMinDistDir = {direction.x, direction.y, direction.z, 1};
  shaders::HLSLClosestHitResult records[kQueryRecords];
  // If runQuery() returns without reading back, these values remain and the result is "no hit"
  // instead of garbage.
  for (auto& record : records) record.t = kNoHitDistance;
  SceneDeviceRecord& pd = perDevice[0];
  runQuery(control, false, kQueryRecords, 1, pd.closestHitResult.get(),
           pd.closestHitResultReadback.get(), records, sizeof records);
  float best = kNoHitDistance;
  for (const auto& record : records)
    if (record.t < best) best = record.t;
  return best;
}

// Brings one rectangle of the id texture into ids, at the same coordinates. Entries outside the
// rectangle keep older values, and so does everything when this returns early. ids must already
// have room for width x height entries.
void PickBuffers::readRasterGizmoIds(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  if (!idBuffer || !devices.count()) return;
  const Rect r = clampRect(x0, x1, y0, y1, width, height);
  if (r.empty()) return;
  Device& device = *devices[0];
  const uint32_t pitch = rowPitch(width);
  const uint64_t bytes = uint64_t(pitch) * uint64_t(height);
  // Sized for the whole image and not the rectangle, so one buffer serves every later query until
  // the image grows.
  if (!idReadback || idReadback->GetDesc().Width < bytes) {
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    idReadback = createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
    if (!idReadback) return;
  }
  CommandWrapper& commands = *device.cmdWrapper;
  ID3D12GraphicsCommandList4* list = commands.cmdList.get();
  if (!list) throw ComError(E_POINTER);
  // Expects the texture in render target state and returns it to that state below, ready for the
  // next raster pass.
  commands.transitionBarrier(idBuffer.get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION source{};
  source.pResource = idBuffer.get();
  source.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  source.SubresourceIndex = 0;
  D3D12_TEXTURE_COPY_LOCATION target{};
  target.pResource = idReadback.get();
  target.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  target.PlacedFootprint.Offset = 0;
  target.PlacedFootprint.Footprint = {DXGI_FORMAT_R32_SINT, uint32_t(width), uint32_t(height), 1, pitch};
  // A box excludes its far edges while Rect includes them, hence the + 1: x1 = 5 gives a right
  // edge of 6.
  const D3D12_BOX box{uint32_t(r.x0), uint32_t(r.y0), 0, uint32_t(r.x1 + 1), uint32_t(r.y1 + 1), 1};
  list->CopyTextureRegion(&target, uint32_t(r.x0), uint32_t(r.y0), 0, &source, &box);
  commands.transitionBarrier(idBuffer.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
  commands.executeAndSignal();
  commands.waitForGpu();

  uint8_t* bufMapped = nullptr;
  const HRESULT hr = idReadback->Map(0, nullptr, reinterpret_cast<void**>(&bufMapped));
  if (FAILED(hr) || !bufMapped) {
    reportD3DError("bufRasterGizmoIdsReadback->Map(0, nullptr, (void**)&bufMapped)", FAILED(hr) ? hr : E_POINTER);
    return;
  }
  // The two layouts differ in row length. At width 100, row 2 starts at byte 1024 of the mapped
  // buffer but at entry 200 of ids, so each row is copied separately.
  for (int32_t y = r.y0; y <= r.y1; ++y)
    std::memcpy(&ids[int(int64_t(y) * width + r.x0)], bufMapped + size_t(y) * pitch + size_t(r.x0) * 4,
                size_t(r.width()) * 4);
  // An empty range tells Direct3D that the CPU wrote nothing to the buffer.
  const D3D12_RANGE nothingWritten{0, 0};
  idReadback->Unmap(0, &nothingWritten);
}

// Works in two ways. A rectangle takes over the gizmo id of each pixel that has one. A single
// pixel searches a window around itself and takes the nearest gizmo, so thin handles need not be
// hit exactly.
void PickBuffers::mergeRasterGizmoIds(ZE::Table<int32_t, -1>& grid, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                      int32_t gridWidth) {
  if (!idBuffer || gridWidth <= 0 || width <= 0 || height <= 0) return;
  const bool single = x0 == x1 && y0 == y1;
  auto clampTo = [](int32_t v, int32_t m) { return v > m ? m : std::max(v, 0); };
  Rect window{x0, x1, y0, y1};
  // Ten pixels to each side, kept inside the image: a click at x = 5 searches columns 0 to 15.
  if (single) window = {clampTo(x0 - 10, gridWidth - 1), clampTo(x1 + 10, gridWidth - 1), clampTo(y0 - 10, height - 1),
                        clampTo(y1 + 10, height - 1)};
  window = clampRect(window.x0, window.x1, window.y0, window.y1, std::min(width, gridWidth), height);
  if (window.empty()) return;
  readRasterGizmoIds(window.x0, window.x1, window.y0, window.y1);
  const int32_t nodes = tree ? tree->nodes.count() : 0;
  int64_t bestDistance = -1;
  int32_t bestValue = 0;
  for (int32_t y = window.y0; y <= window.y1; ++y) {
    for (int32_t x = window.x0; x <= window.x1; ++x) {
      const int32_t id = ids[int(int64_t(y) * width + x)];
      // Pixels without a gizmo are skipped, leaving the grid's own id in place. Without a tree,
      // nodes is 0 and every pixel is skipped.
      if (id < 0 || id >= nodes) continue;
      const int32_t value = tree->nodes[id].objectId;
      if (!single) {
        const int64_t at = int64_t(y) * gridWidth + x;
        if (at < grid.count()) grid[int(at)] = value;
        continue;
      }
      const int64_t dx = x - x0, dy = y - y0, d = dx * dx + dy * dy;
      // Compares squared distances, so 3 across and 4 down counts as 25. -1 means nothing found
      // yet, and on a tie the first in row order stays.
      if (bestDistance < 0 || d < bestDistance) {
        bestDistance = d;
        bestValue = value;
      }
    }
  }
  if (single && bestDistance >= 0) {
    // The result goes to the clicked pixel, not to where the gizmo was found. x0 and y0 are
    // unclamped here, so the index is checked at both ends.
    const int64_t at = int64_t(y0) * gridWidth + x0;
    if (at >= 0 && at < grid.count()) grid[int(at)] = bestValue;
  }
}

}  // namespace zedx
