#pragma once
// The light markers drawn by raster on device 0: a wire cube at every light into a colour
// target the composition lays over the image, and an id target (one int per pixel, -1
// where no marker is) that picks read back to hit lights by their marker.

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/hash_map.h"
#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/full_screen_pass.h"
#include "renderer/gpu/light_overlay_entry.h"
#include "renderer/gpu/pass_texture.h"
#include "renderer/gpu/pipeline_helper.h"
#include "renderer/shaders/hlsl_records.h"
#include "renderer/shaders/post/raster_gizmo_shaders.h"

namespace zedx {

struct ViewParams;

// Which lights' markers can show in a target under a camera, found once a frame.
struct MarkerCull {
  MarkerCull(const HLSLCameraData& cam, uint32_t displayWidth, uint32_t targetWidth, uint32_t targetHeight);
  // False only when no pixel of the marker of a light at `centre` can fall inside the target.
  bool mayShow(const swd::float3& centre) const;

  swd::float3 eye, x, y, z;
  float scale = 0, aspect = 0, display = 0;
  uint32_t width = 0, height = 0;
  bool valid = false;
};

class RasterGizmoPass {
 public:
  static constexpr uint32_t kMarkerVertices = 24;
  static constexpr float kMarkerHalfExtent = 25.0f;

  explicit RasterGizmoPass(PipelineHelper* helper);
  RasterGizmoPass(const RasterGizmoPass&) = delete;
  RasterGizmoPass& operator=(const RasterGizmoPass&) = delete;

  // The twelve cube edges as 24 line vertices; then uploads them as the vertex buffer.
  void buildMarker();
  // Both targets at the size, their views in the next two slots (colour first); false
  // (logged, both released) when one cannot be made.
  bool createTargets(uint32_t width, uint32_t height, int32_t& slotCounter);
  void createPipeline();
  // Clears both targets and records the markers of the entries that can show, in list
  // order, as one instanced draw on the helper's direct list. Entries whose id (the
  // light's object-tree node) is in `highlighted` draw highlighted. When the markers,
  // the camera record, the display width and the targets are those of the last recorded
  // draw, the targets already hold its pixels: nothing is recorded.
  void draw(const ZE::Table<LightOverlayEntry>& entries, ViewParams& view,
            const ZUtils::HashMap<int32_t>* highlighted = nullptr);
  void release();
  // What readers of the targets need between frames.
  bool ready() const { return texRasterGizmos.resource && texRasterGizmosIds.resource; }

  PipelineHelper* helper;
  ZE::Table<PassVertex> vertices;
  ComRef<ID3D12Resource> vertexBuffer;
  D3D12_VERTEX_BUFFER_VIEW vertexBufferView{};
  uint32_t width = 0;
  uint32_t height = 0;
  // The viewport widget's size (the core's setGizmoViewport).
  uint32_t displayWidth = 0;
  uint32_t displayHeight = 0;
  PassTexture texRasterGizmos;
  PassTexture texRasterGizmosIds;
  HLSLCameraData cameraParams{};
  FullScreenPass pass;
  // Markers the frames have shown so far, drawn or kept from the frame before, and the
  // draws that recorded or kept them (tests read them).
  int64_t markersDrawn = 0;
  int64_t drawsRecorded = 0;
  int64_t drawsKept = 0;
  // The frame's markers and the upload buffer they go through (grown, never shrunk).
  ZE::Table<post::MarkerInstance> instances;
  ComRef<ID3D12Resource> instanceBuffer;
  uint32_t instanceCapacity = 0;
  D3D12_VERTEX_BUFFER_VIEW instanceBufferView{};

 private:
  // Copies `instances` into the instance buffer, growing it first when it is too small;
  // false (logged) when no buffer can hold them.
  bool uploadInstances();

  // Whether the targets hold what a draw of the frame's markers, camera record, display
  // width and size records: the last recorded draw had the same.
  bool showsAlready() const;
  // New targets, pipeline or marker vertices: the next frame draws.
  void forgetShown() { shownValid_ = false; }

  // The inputs of the last recorded draw; shownValid_ is false until one is recorded on
  // the current targets and pipeline.
  bool shownValid_ = false;
  ZE::Table<post::MarkerInstance> shownInstances_;
  HLSLCameraData shownCamera_{};
  uint32_t shownDisplay_ = 0, shownWidth_ = 0, shownHeight_ = 0;

  // The direct wrapper's fence value of the last work that reads the instance buffer.
  uint64_t instanceBufferFence = 0;
  // Outgrown or busy buffers, kept until the direct fence passes the work that read them.
  struct Retired {
    ComRef<ID3D12Resource> buffer;
    uint64_t fenceValue = 0;
  };
  ZE::Table<Retired> retired_;
};

}  // namespace zedx
