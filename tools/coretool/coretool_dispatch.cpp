/*
 * Runs four ray-dispatch commands on software devices and reports to stdout through the log.
 * runDispatchCommand parses the options, points the log at printLine, creates the devices and
 * passes them to one run function. Each run function builds its own DispatchRig, so no scene state
 * carries over from one command to another. The exit code is 0 for success, 1 for a missing device
 * or a failed build, save or comparison, and 2 for bad options.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "coretool_dispatch.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "renderer/images/image_buffer.h"
#include "renderer/images/image_formats.h"
#include "renderer/gpu/load_balancer.h"
#include "renderer/gpu/resources.h"
#include "renderer/gpu/rt_pipeline.h"
#include "renderer/gpu/software_devices.h"
#include "renderer/scene/testing/dispatch_rig.h"
#include "renderer/scene/testing/embree_instances.h"
#include "renderer/shaders/pixel_ray.h"
#include "renderer/shaders/rt/rt_library.h"

namespace {

// Log handler that writes the text as it arrives and adds no newline; the context pointer and both
// integers are ignored.
void printLine(void*, const char* text, int, int) {
  std::fputs(text, stdout);
}

// A width of 0 means that --size was not given, since parseSizeText accepts nothing below 1. out
// points into argv, so it is not owned and must not be freed.
struct Options {
  uint32_t width = 0, height = 0;
  bool check = false;
  bool compare = false;
  const char* out = nullptr;
};

// Reads "WxH", such as "640x360": the first strtol must stop exactly at the 'x' and the second at
// the end of the string, so "640x360x2" fails. Numbers too large for a long are clamped by strtol
// and then fail the 4096 limit. *o is written only once both numbers have passed.
bool parseSizeText(const char* text, Options* o) {
  const char* x = std::strchr(text, 'x');
  if (!x) return false;
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  if (end != x || w < 1 || w > 4096) return false;
  const long h = std::strtol(x + 1, &end, 10);
  // strtol would skip leading blanks and take a sign, so "+640x360" or "640x 360" would pass
  // without the two checks for a leading digit.
  if (*end || h < 1 || h > 4096 || !(x[1] >= '0' && x[1] <= '9') || !(text[0] >= '0' && text[0] <= '9')) return false;
  o->width = uint32_t(w);
  o->height = uint32_t(h);
  return true;
}

// Starts at 1 because argv[0] is the command. An option that belongs to another command, or one
// whose value is missing, falls through to the last branch and fails the whole parse; pipeline and
// sbt therefore accept no options. When an option is repeated, the last one wins.
bool parse(const std::string& command, int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const bool sized = command == "ids" || command == "render";
    if (sized && std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (!parseSizeText(argv[++i], o)) return false;
    } else if (command == "ids" && std::strcmp(argv[i], "--check") == 0) {
      o->check = true;
    } else if (command == "render" && std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      o->out = argv[++i];
    } else if (command == "render" && std::strcmp(argv[i], "--compare") == 0) {
      o->compare = true;
    } else {
      return false;
    }
  }
  if (command == "ids") return o->width > 0;
  if (command == "render") return o->width > 0 && o->out;
  return true;
}

const char* subobjectTypeName(D3D12_STATE_SUBOBJECT_TYPE type) {
  switch (type) {
    case D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE: return "GLOBAL_ROOT_SIGNATURE";
    case D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE: return "LOCAL_ROOT_SIGNATURE";
    case D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY: return "DXIL_LIBRARY";
    case D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION: return "SUBOBJECT_TO_EXPORTS_ASSOCIATION";
    case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG: return "RAYTRACING_SHADER_CONFIG";
    case D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG: return "RAYTRACING_PIPELINE_CONFIG";
    case D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP: return "HIT_GROUP";
    default: return "OTHER";
  }
}

// Prints the subobjects in list order, then the export counts, and only then builds the pipelines,
// so the listing is there to read even when the build fails.
int runPipeline(zedx::SoftwareDevices& devices) {
  zedx::testing::DispatchRig rig(devices.devices(), {});
  ZUtils::ThreadManager* threads = rig.threads;
  (void)threads;
  // The list a build assembles, printed before the builds themselves.
  zedx::RaytracingPipelineDesc desc;
  desc.fill();
  zedx::ComRef<ID3D12RootSignature> sceneSignature = rig.scene->createSceneLocalRootSignature(0, true);
  zedx::ComRef<ID3D12RootSignature> geometrySignature = rig.scene->createGeometryLocalRootSignature(0);
  zedx::StateObjectDesc list;
  list.append(new zedx::PipelineConfigSubObject(3));
  desc.buildSubObjects(list, sceneSignature.get(), geometrySignature.get());
  // The signature can be null because this list is only printed: the loop below reads just each
  // subobject's type, and rig.buildPipelines does not receive the list.
  list.append(new zedx::GlobalRootSignatureSubObject(nullptr));
  for (int i = 0; i < list.count(); ++i) logMessage("subobject %d %s", i, subobjectTypeName(list[i]->subobject.Type));
  logMessage("exports library %d scene %d geometry %d miss %d payload %d attributes %u", desc.libraryExports.count(),
             desc.sceneExports.count(), desc.geometryExports.count(), desc.missExports.count(),
             int(desc.maxPayloadSize), desc.maxAttributeSize);
  if (!rig.buildPipelines()) return 1;
  return 0;
}

int runSbt(zedx::SoftwareDevices& devices) {
  zedx::testing::DispatchRig rig(devices.devices(), {});
  if (!rig.build()) return 1;
  const zedx::ShaderBindingTable& t = rig.scene->shaderTable;
  logMessage("sbt callable %llu miss %llu hit %llu records %u bytes %llu", (unsigned long long)t.callableOffset,
             (unsigned long long)t.missOffset, (unsigned long long)t.hitOffset, t.hitRecordCount,
             (unsigned long long)t.bufferSize);
  return 0;
}

// A device that has no control buffer is skipped without a message.
void writeControl(zedx::Scene& scene, int d, const HLSLControlData& control) {
  if (ID3D12Resource* cb = scene.perDevice[d].controlCB.get()) zedx::uploadToBuffer(cb, &control, sizeof control);
}

// Counts hits per instance from one dispatch on device 0. With --check, the same pixels are also
// traced through Embree on the CPU and the ids compared one by one; a single mismatch makes the
// exit code 1.
int runIds(zedx::SoftwareDevices& devices, const Options& o) {
  zedx::testing::DispatchRigOptions options;
  options.width = o.width;
  options.height = o.height;
  zedx::testing::DispatchRig rig(devices.devices(), options);
  if (!rig.build()) return 1;
  HLSLControlData control{};
  control.intersectionFlags = zedx::shaders::kFindIds;
  // Only device 0 is dispatched, so it is given every row of the image.
  control.rowTotalForDevice = int32_t(o.height);
  writeControl(*rig.scene, 0, control);
  zedx::RayDispatchDesc desc;
  desc.width = o.width;
  desc.height = o.height;
  desc.devices.append(0);
  rig.scene->dispatchRays(desc, 2, false, nullptr);
  const std::vector<int32_t> ids = rig.readIds(0);
  std::map<int32_t, int> perInstance;
  // Seeding each instance with 0 makes those that no ray hit appear in the output as "hits 0"; the
  // counting loop alone would leave them out.
  for (int32_t id : rig.instances) perInstance[id] = 0;
  for (int32_t id : ids)
    if (id >= 0) ++perInstance[id];
  for (const auto& [id, count] : perInstance) logMessage("instance %d hits %d", id, count);
  if (!o.check) return 0;
  const HLSLCameraData camera = zedx::testing::DispatchRig::toolCamera(o.width, o.height);
  std::vector<zedx::testing::ProbeRay> rays;
  // Rays are added row by row, so ray i belongs to pixel (i % width, i / width), the order in
  // which ids is compared below. At width 4, pixel (1, 2) is ray 9. Swapping the loops would pair
  // hits with the wrong pixels.
  for (uint32_t y = 0; y < o.height; ++y)
    for (uint32_t x = 0; x < o.width; ++x) {
      const zedx::shaders::PixelRay r = zedx::shaders::pixelRay(camera, x, y);
      rays.push_back({{r.origin.x, r.origin.y, r.origin.z}, 0.0f, {r.direction.x, r.direction.y, r.direction.z}, 1e30f});
    }
  std::vector<std::vector<zedx::testing::ReferenceGeometry>> meshes;
  std::vector<zedx::testing::ReferenceInstance> instances;
  for (size_t i = 0; i < rig.meshes.size(); ++i) {
    meshes.push_back({{&rig.sources[i]->mesh, nullptr}});
    instances.push_back({int(i), zedx::testing::DispatchRig::placement(int(i)), 0xFF, uint32_t(rig.instances[i])});
  }
  zedx::testing::EmbreeInstances reference(meshes, instances);
  const std::vector<zedx::testing::TLASProbeHit> hits = reference.trace(rays);
  int mismatches = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    // A miss has no instance id, so it becomes -1, which must equal the dispatch's own value for a
    // pixel without a hit.
    const int32_t expected = hits[i].hit ? int32_t(hits[i].instanceId) : -1;
    if (expected != ids[i]) ++mismatches;
  }
  logMessage("mismatches %d", mismatches);
  return mismatches == 0 ? 0 : 1;
}

// Entry 1 over the listed devices; device 0's image with every other device's rows
// copied in, as RGBA floats.
std::vector<float> render(zedx::testing::DispatchRig& rig, const ZE::Table<int32_t>& list, uint32_t w, uint32_t h,
                          ZE::Table<uint32_t>* rowsOut) {
  zedx::Scene& scene = *rig.scene;
  zedx::RayDispatchDesc desc;
  desc.width = w;
  desc.height = h;
  desc.devices = list;
  // rowsOut is dereferenced here and must not be null, and list needs at least one device because
  // list[0] supplies the base image. The split comes before the dispatch, and the copy loop relies
  // on the row layout in each device's control block.
  scene.splitRows(desc, *rowsOut);
  scene.dispatchRaysSplit(desc, 1);
  // Read after the dispatch; the low bit selects one of two sets of output frames, and the same
  // set is used for all the devices.
  const int set = scene.outputSet & 1;
  std::vector<float> image = rig.readTexture(list[0], scene.perDevice[list[0]].frame[set][zedx::kOutputColour].get());
  for (int i = 1; i < list.count(); ++i) {
    const int d = list[i];
    const std::vector<float> part = rig.readTexture(d, scene.perDevice[d].frame[set][zedx::kOutputColour].get());
    const HLSLControlData& c = scene.controlBlock(d);
    for (int r = 0; r < c.rowTotalForDevice; ++r) {
      // Turns the device's r-th row into an image row. With rowStride 8, rowGroupSize 16 and
      // rowStrideOffset 8, r = 9 gives 9 / 8 * 16 + 8 + 9 % 8 = 25. The integer division has to
      // come first, as it counts the whole bands before r.
      const uint32_t y = uint32_t(r / c.rowStride * c.rowGroupSize + c.rowStrideOffset + r % c.rowStride);
      // A band may reach below the image, as row 25 does at height 20; copying it would run past
      // the end of both vectors.
      if (y >= h) continue;
      // Indices count floats, four to a pixel, while the length is in bytes, 16 to a pixel. At
      // width 320, row 2 starts at float 2560 and 5120 bytes are copied.
      std::memcpy(&image[size_t(y) * w * 4], &part[size_t(y) * w * 4], size_t(w) * 16);
    }
  }
  return image;
}

int runRender(zedx::SoftwareDevices& devices, const Options& o) {
  zedx::testing::DispatchRigOptions options;
  options.width = o.width;
  options.height = o.height;
  zedx::testing::DispatchRig rig(devices.devices(), options);
  if (!rig.build()) return 1;
  zedx::LoadBalancer balancer(devices.count());
  balancer.applyShares(devices.devices());
  ZE::Table<int32_t> all;
  for (int d = 0; d < devices.count(); ++d) all.append(d);
  ZE::Table<uint32_t> rows;
  const std::vector<float> image = render(rig, all, o.width, o.height, &rows);
  std::vector<uint8_t> pixels(size_t(o.width) * o.height * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // Clamping first keeps the result within a byte: 1.7 becomes 255 instead of wrapping round,
    // and 0.5 gives 127.5, which lround takes up to 128.
    const float v = std::min(std::max(image[i], 0.0f), 1.0f);
    pixels[i] = uint8_t(std::lround(v * 255.0f));
  }
  ZUtils::ImageInfo info;
  info.width = o.width;
  info.height = o.height;
  info.bitsPerPixel = 32;
  info.channels = 4;
  info.bytesPerPixel = 4;
  info.bgrOrder = 0;
  // An ErrorCode that tests true is a failure. The PNG is written before any comparison, so the
  // file exists even when --compare reports a difference.
  if (ZUtils::ErrorCode error = ZUtils::SavePNGFile(o.out, info, pixels.data())) {
    logMessage("ERROR: %s", ZUtils::ErrorCode::getText(error).text());
    return 1;
  }
  if (!o.compare) return 0;
  ZE::Table<int32_t> first;
  first.append(0);
  ZE::Table<uint32_t> oneRows;
  // Renders the same scene again on device 0 alone. The float images are compared with no
  // tolerance and before the 8-bit conversion, so differences too small to show in the PNG still
  // count. Two devices given 120 and 60 rows print "split 120 60 identical" on a match.
  const std::vector<float> single = render(rig, first, o.width, o.height, &oneRows);
  std::string counts;
  for (uint32_t r : rows) counts += " " + std::to_string(r);
  logMessage("split%s %s", counts.c_str(), single == image ? "identical" : "different");
  return single == image ? 0 : 1;
}

}  // namespace

bool isDispatchCommand(const char* name) {
  for (const char* c : {"pipeline", "sbt", "ids", "render"})
    if (std::strcmp(name, c) == 0) return true;
  return false;
}

// Expects a name that isDispatchCommand accepts, because the last branch below treats whatever is
// left as render.
int runDispatchCommand(int argc, char** argv) {
  const std::string command = argv[0];
  Options options;
  if (!parse(command, argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: coretool pipeline\n"
                 "       coretool sbt\n"
                 "       coretool ids --size WxH [--check]\n"
                 "       coretool render --size WxH --out F.png [--compare]   (W, H from 1 to 4096)\n");
    return 2;
  }
  globalLogHandler() = {&printLine, nullptr};
  int result = 1;
  {
    // The inner scope destroys the devices before the flush, so text logged while they shut down
    // is flushed as well.
    zedx::SoftwareDevices devices;
    if (devices.count() == 0) {
      logMessage("ERROR: no software device could be made");
    } else if (command == "pipeline") {
      result = runPipeline(devices);
    } else if (command == "sbt") {
      result = runSbt(devices);
    } else if (command == "ids") {
      result = runIds(devices, options);
    } else {
      result = runRender(devices, options);
    }
  }
  std::fflush(stdout);
  return result;
}
