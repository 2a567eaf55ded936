/*
 * Renders a scene for a given number of frames and writes the asked-for figures and images.
 * runCoreRender turns the arguments into two callbacks, one that changes settings and one that
 * renders, and passes them to withBuiltinCore or withFileCore. Both prepare an importer and a load
 * step and end in withCore, which owns the devices and the core from creation to shutdown. The
 * global log handler has to be set before that, because withCore copies it into the core. Exit
 * code 2 stands for refused input, 1 for a failed device, load, render or output.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "coretool_render.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/d3d_error.h"
#include "import/sceneimport/scene_importer.h"
#include "plugin/plugin_manager_impl.h"
#include "renderer/core/setting_fields.h"
#include "renderer/core/tesmor_core.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "renderer/scene/testing/accumulation.h"
#include "renderer/scene/testing/readback.h"
#include "renderer/shaders/rt/rt_records.h"
#include "renderer/shaders/tracer/adaptive_sampling.h"

#include "coretool_gizmo.h"

using zedx::ComRef;

namespace {

void printLine(void*, const char* text, int, int) { std::fputs(text, stdout); }
void dropLine(void*, const char*, int, int) {}

// Zero frames, width or height and -1 in select or tool mean "not given". png and raw point into
// argv and are not owned.
struct RenderOptions {
  std::string builtin;
  std::string file;
  std::string plugins;
  int frames = 0;
  int width = 0;
  int height = 0;
  const char* png = nullptr;
  const char* raw = nullptr;  // the accumulation's mean as float32 RGB, row-major
  bool quiet = false;
  bool stats = false;
  bool mean = false;
  int select[2] = {-1, -1};
  int tool = -1;
  // Kept in command-line order and applied in that order.
  std::vector<std::pair<std::string, std::string>> sets;
};

// The range is tested on the long, before the cast to int, so a huge number is refused and not cut
// short. out stays untouched on failure.
bool parseInt(const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// An option that lacks its value matches no branch and ends in the final else, so the parse fails.
// The first bare word is the scene file; a second one is refused.
bool parse(int argc, char** argv, RenderOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--builtin" && more) o.builtin = argv[++i];
    else if (a == "--plugins" && more) o.plugins = argv[++i];
    else if (a[0] != '-' && o.file.empty()) o.file = a;
    else if (a == "--frames" && more) { if (!parseInt(argv[++i], 1, 100000, &o.frames)) return false; }
    else if (a == "--width" && more) { if (!parseInt(argv[++i], 1, 8192, &o.width)) return false; }
    else if (a == "--height" && more) { if (!parseInt(argv[++i], 1, 8192, &o.height)) return false; }
    else if (a == "--png" && more) o.png = argv[++i];
    else if (a == "--raw" && more) o.raw = argv[++i];
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--stats") o.stats = true;
    else if (a == "--mean") o.mean = true;
    else if (a == "--tool" && more) { if (!parseInt(argv[++i], 0, 7, &o.tool)) return false; }
    else if (a == "--select" && i + 2 < argc) {
      if (!parseInt(argv[i + 1], 0, 8191, &o.select[0]) || !parseInt(argv[i + 2], 0, 8191, &o.select[1])) return false;
      i += 2;
    }
    else if (a == "--set" && more) {
      const std::string kv = argv[++i];
      // Splits at the first '=', so the value may hold more of them: "a=b=c" gives the name a and
      // the value b=c. An empty name is refused, an empty value is not.
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return false;
      o.sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else {
      return false;
    }
  }
  // Checked after the loop because --select may come before --width. The default -1 passes.
  if (o.select[0] >= o.width || o.select[1] >= o.height) return false;
  // Comparing the two empty() results demands exactly one source: a built-in name or a file, not
  // both and not neither.
  return o.builtin.empty() != o.file.empty() && o.frames > 0 && o.width > 0 && o.height > 0;
}

// Writes one property by its name through the settings table: a colour as "R,G,B" (one
// number is a grey), anything else as a number; false for an unknown property.
bool applyProperty(zedx::CoreSettings& s, const std::string& name, const std::string& value) {
  const zedx::SettingField* field = zedx::findSettingField(name);
  if (!field) return false;
  if (field->form == zedx::SettingForm::kColor3 || field->form == zedx::SettingForm::kColor4) {
    float v[3] = {0, 0, 0};
    // sscanf returns how many numbers it read. "0.5" gives 1 and becomes 0.5, 0.5, 0.5, while
    // "1,0.5" gives 2 and leaves blue at 0.
    if (std::sscanf(value.c_str(), "%f,%f,%f", &v[0], &v[1], &v[2]) == 1) v[1] = v[2] = v[0];
    zedx::writeSettingColor(s, *field, v[0], v[1], v[2]);
  } else {
    zedx::writeSetting(s, *field, std::strtod(value.c_str(), nullptr));
  }
  return true;
}

// One 32-bit word of a device buffer at a word index; 0 when it cannot be read.
uint32_t readWord(zedx::TesmorCore& core, int device, ID3D12Resource* buffer, uint32_t index) {
  if (!buffer) return 0;
  // The read takes a byte offset, so word 3 starts at byte 12.
  const std::vector<uint8_t> bytes = zedx::testing::readBack(*core.scene().devices[device], buffer, 4 * index, 4,
                                                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  uint32_t v = 0;
  // A read that does not bring exactly four bytes leaves v at 0.
  if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
  return v;
}

// The frame kernels' figures: the light cache's cells and the pixels still traced.
void logKernelStatistics(zedx::TesmorCore& core) {
  zedx::Scene& scene = core.scene();
  const zedx::CoreSettings* s = core.readSettings();
  // The cell counter is read from the first device alone, and only while path space filtering is
  // on.
  const uint32_t cells = core.liveOptions().enablePathSpaceFiltering
                             ? readWord(core, 0, scene.perDevice[0].hashMapCounter.get(), 0)
                             : 0u;
  // Without a noise threshold, or before the first sample, every pixel counts as active: 4096 for
  // a 64 x 64 view. Otherwise the figure is the sum of the devices' own counters.
  uint64_t active = uint64_t(core.width()) * uint64_t(core.height());
  if (s->noiseThreshold > 0.0f && core.sampleIndex() > 0) {
    active = 0;
    for (int d = 0; d < scene.devices.count(); ++d)
      active += readWord(core, d, scene.perDevice[d].counters.get(), zedx::tracer::kActiveCountWord);
  }
  logMessage("light cache cells %u", cells);
  logMessage("active pixels %llu", (unsigned long long)active);
}

// The accumulation's per-pixel means, three float32 a pixel, row by row.
bool writeRaw(const char* path, const zedx::testing::Accumulation& a) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = true;
  // Writes x, y and z in one go, which relies on them lying next to each other. After the first
  // failed write ok stays false and the rest is skipped.
  for (const auto& p : a.pixels) ok = ok && std::fwrite(&p.x, sizeof(float), 3, f) == 3;
  // fclose comes first in the expression so that the file is closed even after a failed write. Its
  // result counts too, since buffered data may reach the disk only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool isCoreRender(int argc, char** argv) {
  // --frames is looked for because a scene file comes without --builtin. --help counts as well:
  // parse does not know it, so runCoreRender answers with the usage text.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--builtin") == 0 || std::strcmp(argv[i], "--frames") == 0 ||
        std::strcmp(argv[i], "--help") == 0)
      return true;
  return false;
}

namespace {

// A core of W x H on every adapter over the import services; `load` fills it (false: the
// load failed, exit 1), then `use` runs. 1 when there is no device.
int withCore(zedx::ImportServices& importer, int width, int height,
             const std::function<bool(zedx::CoreSettings&)>& configure,
             const std::function<bool(zedx::TesmorCore&)>& load, const std::function<int(zedx::TesmorCore&)>& use) {
  // Lives outside the inner block, so the core and the device references are gone before stdout is
  // flushed and the code is returned.
  int result = 0;
  {
    ComRef<IDXGIFactory4> factory;
    ZE::Table<ID3D12Device5*> list;
    // The table holds plain pointers; these references keep the devices alive. Being declared
    // before the core, they are released after it.
    std::vector<ComRef<ID3D12Device5>> held;
    if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())))) {
      for (UINT i = 0;; ++i) {
        ComRef<IDXGIAdapter1> adapter;
        if (factory->EnumAdapters1(i, adapter.put()) == DXGI_ERROR_NOT_FOUND) break;
        ComRef<ID3D12Device5> device;
        // An adapter that cannot give a device at this feature level is skipped, so device indices
        // may differ from adapter indices: if adapter 0 fails, adapter 1 becomes device 0.
        if (FAILED(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())))) continue;
        list.append(device.get());
        held.push_back(device);
      }
    }
    if (!list.count()) {
      std::fprintf(stderr, "coretool: no device\n");
      return 1;
    }
    // The core gets a pointer to the importer, which the callers keep on their stack until this
    // function has returned.
    zedx::TesmorCore core(width, height, list, nullptr, &importer);
    core.logSink = globalLogHandler().callback;
    core.logUser = globalLogHandler().userData;
    zedx::CoreSettings* s = core.readSettings();
    // A plain image by default: the chain inactive.
    s->denoiserAmount = 0;
    s->bloom = 0;
    s->motionBlur = 0;
    // Runs after the zeroes above, so a caller can switch these effects on again. An empty
    // configure is skipped, as calling an empty std::function throws.
    const bool configured = !configure || configure(*s);
    core.applySettings();
    if (!configured) {
      result = 2;
    } else if (!load(core)) {
      result = 1;
    } else {
      result = use(core);
    }
    // Reached from every branch above, including refused settings and a failed load.
    core.shutdown();
  }
  std::fflush(stdout);
  return result;
}

}  // namespace

int withBuiltinCore(const std::string& builtin, int width, int height,
                    const std::function<bool(zedx::CoreSettings&)>& configure,
                    const std::function<int(zedx::TesmorCore&)>& use) {
  // Looked up before any file or device is made.
  if (zedx::testing::builtinObjects(builtin).empty()) {
    std::fprintf(stderr, "coretool: no built-in scene '%s'\n", builtin.c_str());
    return 2;
  }
  // An empty scene file in a temporary folder: the load runs as for any file.
  namespace fs = std::filesystem;
  // The error_code overloads below report through ec and do not throw.
  std::error_code ec;
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path(ec) / ("coretool-" + std::to_string(::getpid()));
  fs::create_directories(folder, ec);
  const fs::path file = folder / (builtin + ".zescene");
  // Opening for writing and closing at once leaves a file of zero length.
  if (FILE* f = std::fopen(file.c_str(), "wb")) std::fclose(f);
  zedx::testing::BuiltinImporter importer;
  const int result = withCore(importer, width, height, configure, [&](zedx::TesmorCore& core) {
    if (core.loadScene(file.c_str(), 255, nullptr, nullptr, 0)) return true;
    std::fprintf(stderr, "coretool: the scene did not load\n");
    return false;
  }, use);
  // withCore has shut the core down by now, so the folder is no longer in use. This runs whatever
  // the result was.
  fs::remove_all(folder, ec);
  return result;
}

namespace {

// A scene file through the scene importer with the descriptor libraries of a folder
// (default: "import_plugins" beside the program), rendered with the built-in default
// document's settings and the scene's own settings handed over; `--set` comes last.
int withFileCore(const RenderOptions& o, const std::function<bool(zedx::CoreSettings&)>& configure,
                 const std::function<int(zedx::TesmorCore&)>& use) {
  namespace fs = std::filesystem;
  std::string plugins = o.plugins;
  if (plugins.empty()) {
    std::error_code ec;
    // The link leads to the running program. If it cannot be read, the plugin folder is looked for
    // in the current directory.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    plugins = (ec ? fs::path(".") : self.parent_path()).append("import_plugins").string();
  }
  zedx::SceneImporter importer;
  // Settings are layered: these defaults before the load, then the scene's own, then the caller's
  // configure, so the command line has the last word.
  auto defaults = [](zedx::CoreSettings& s) {
    zedx::applyBuiltInDefaults(s);
    return true;
  };
  // withCore knows only "load failed" and returns 1 for it. This flag remembers that the load
  // stopped on a refused setting, which has to become 2.
  bool refused = false;
  const int result = withCore(importer, o.width, o.height, defaults, [&](zedx::TesmorCore& core) {
    // The libraries go in before loadScene, so they are there when the file is read.
    core.scene().loadPluginLibraries((plugins + "/*.so").c_str());
    if (!core.loadScene(o.file.c_str(), 255, nullptr, nullptr, 0)) {
      std::fprintf(stderr, "coretool: %s: %s\n", o.file.c_str(), core.loadError().c_str());
      return false;
    }
    core.adoptSceneSettings(zedx::TesmorCore::kSceneAll);
    zedx::CoreSettings* s = core.readSettings();
    // Has to follow adoptSceneSettings, or the scene's values could overwrite those from --set.
    refused = !configure(*s);
    core.applySettings();
    return !refused;
  }, use);
  return refused ? 2 : result;
}

}  // namespace

int runCoreRender(int argc, char** argv) {
  RenderOptions o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: coretool render --builtin NAME|FILE.zescene --frames N --width W --height H [--png FILE] "
                 "[--raw FILE] [--plugins DIR] [--set PROPERTY=VALUE]... [--stats] [--mean] [--quiet] [--select X Y] "
                 "[--tool N]\n");
    return 2;
  }
  // Has to come before either core helper is called, because the core's sink is taken from here.
  globalLogHandler() = {o.quiet ? &dropLine : &printLine, nullptr};
  auto configure = [&](zedx::CoreSettings& s) {
    // The click selects with the select tool; the tool asked for shows afterwards.
    if (o.select[0] >= 0) s.view.currentTool = 7;
    else if (o.tool >= 0) s.view.currentTool = o.tool;
    for (const auto& [name, value] : o.sets)
      if (!applyProperty(s, name, value)) {
        std::fprintf(stderr, "coretool: unknown property '%s'\n", name.c_str());
        return false;
      }
    return true;
  };
  auto render = [&](zedx::TesmorCore& core) {
    int result = 0;
    // A frame is rendered ahead of the click, and the requested tool is shown only after the
    // selection is made. Any failure here ends the run before the measured frames.
    if (o.select[0] >= 0) {
      if (!core.renderFrame(nullptr, nullptr) || !clickToSelect(core, o.select[0], o.select[1])) return 1;
      if (!showTool(core, o.tool >= 0 ? o.tool : 7)) return 1;
    }
    // Several devices show one frame behind: one more frame.
    const int frames = o.frames + (core.devices().count() > 1 ? 1 : 0);
    ZUtils::Stopwatch watch;
    watch.start();
    int shown = 0;
    // Counts the calls that returned true. With --frames 16 and two devices the loop makes 17
    // calls.
    for (int f = 0; f < frames; ++f) shown += core.renderFrame(nullptr, nullptr) ? 1 : 0;
    // Waiting before the clock is read makes the time cover the finished GPU work and not just its
    // submission.
    core.waitForGpus();
    const double secs = double(watch.elapsed(ZUtils::kMicroseconds)) * 1e-6;
    const double samples = double(core.sampleIndex());
    // The rate counts samples over the whole image: 16 per pixel at 64 x 64 in 2 seconds are 65536
    // / 2 = 32768 per second.
    logMessage("Rendered %d frames, %u samples per pixel in %.2f seconds: %.3g samples per second", shown,
               core.sampleIndex(), secs, secs > 0 ? samples * o.width * o.height / secs : 0.0);
    // A missing frame fails the run, but the outputs below are still attempted. None of them sets
    // result back to 0.
    if (shown != frames) result = 1;
    if (o.stats) {
      zedx::CoreStatistics st;
      core.getStatistics(st);
      logMessage("stats samples %d rate %.2f devices %d", st.samples, st.samplesPerSecond, st.deviceCount);
      const HLSLOptions& lo = core.liveOptions();
      logMessage("options totalBounces %d gi %d giBounces %d envColor %.3f %.3f %.3f envIntensity %.3f",
                 lo.numTotalBounces, lo.enableGI, lo.numGIBounces, lo.envColor.x, lo.envColor.y, lo.envColor.z,
                 lo.envIntensity);
      logKernelStatistics(core);
    }
    if (o.mean || o.raw) {
      // Read back once for both --mean and --raw. No pixels means that the read failed.
      const zedx::testing::Accumulation a =
          zedx::testing::readAccumulation(core.scene(), uint32_t(core.width()), uint32_t(core.height()));
      if (a.pixels.empty()) {
        result = 1;
      } else {
        if (o.mean) {
          const swd::float3 m = a.mean();
          std::printf("mean %.5f %.5f %.5f\n", m.x, m.y, m.z);
        }
        if (o.raw && !writeRaw(o.raw, a)) {
          std::fprintf(stderr, "coretool: cannot write %s\n", o.raw);
          result = 1;
        }
      }
    }
    if (o.png && !core.saveImage(o.png)) result = 1;
    return result;
  };
  // parse has made sure that exactly one of file and builtin is set.
  if (!o.file.empty()) return withFileCore(o, configure, render);
  return withBuiltinCore(o.builtin, o.width, o.height, configure, render);
}
