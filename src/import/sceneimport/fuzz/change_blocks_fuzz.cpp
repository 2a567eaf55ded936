// applyChanges on a live-link scene over the descriptor library: each input is one change
// block from the network, applied to a fresh scene, then collected and released.
// Appended files named "@/…" are taken from a private temporary folder made at start:
// plain scene files, a link, a FIFO and includes inside, outside and through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "plugin/plugin_manager_impl.h"
#include "import/sceneimport/live_link_renderers.h"
#include "zeth/scene.h"

namespace {

void quiet(void*, const char*, int, int) {}

DefaultPluginManager* manager() {
  static DefaultPluginManager* made = [] {
    globalLogHandler() = {&quiet, nullptr};
    DefaultPluginManager* m = newDefaultPluginManager();
    m->loadLibrary(PROSKET_SHELLDESCS_LIB, nullptr, nullptr);
    return m;
  }();
  return made;
}

std::string& filesFolder() {
  static std::string folder;
  return folder;
}

void removeFiles() { std::filesystem::remove_all(filesFolder()); }

// The files the seeds append, in a folder of this run alone.
const std::string& appendFolder() {
  static const std::string& made = [] () -> const std::string& {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "change_blocks_fuzz_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    filesFolder() = pattern;
    std::atexit(removeFiles);
    const fs::path root = pattern;
    fs::create_directories(root / "secret");
    fs::create_directories(root / "scenes/sub");
    const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
    write(root / "secret/stolen.zescene", "Node stolen { }\n");
    write(root / "scenes/notes.txt", "Node noted { }\n");
    write(root / "scenes/sub/part.zescene", "GeomStaticMesh part_mesh { }\nNode part { geometry = part_mesh; }\n");
    write(root / "scenes/plain.zescene", "RenderView view { fov = 1; }\nNode plain { }\n");
    write(root / "scenes/outside.zescene", "include \"../secret/stolen.zescene\"\nNode outside { }\n");
    write(root / "scenes/notes.zescene", "include \"notes.txt\"\nNode notes { }\n");
    write(root / "scenes/vialink.zescene", "include \"linked/stolen.zescene\"\nNode vialink { }\n");
    write(root / "scenes/inside.zescene", "include \"sub/part.zescene\"\ninclude \"inside.zescene\"\nNode inside { }\n");
    std::error_code ignored;
    fs::create_symlink(root / "secret/stolen.zescene", root / "scenes/link.zescene", ignored);
    fs::create_directory_symlink(root / "secret", root / "scenes/linked", ignored);
    ::mkfifo((root / "scenes/fifo.zescene").c_str(), 0600);
    return filesFolder();
  }();
  return made;
}

// The block again with every append of "@/…" naming the file of the temporary folder;
// a block that does not read as records is left as it came.
std::vector<uint8_t> withAppendFolder(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  constexpr size_t kHeader = 16, kRecord = 32;
  if (size < kHeader || std::memcmp(data, "ZETH", 4) != 0) return bytes;
  std::vector<uint8_t> out(data, data + kHeader);
  size_t at = kHeader;
  const std::string& folder = appendFolder();
  while (at + kRecord <= size) {
    int32_t length;
    uint32_t code;
    std::memcpy(&length, data + at + 4, 4);
    std::memcpy(&code, data + at + 24, 4);
    if (length < 0 || size_t(length) > size - at - kRecord) return bytes;
    const uint8_t* payload = data + at + kRecord;
    std::string text(reinterpret_cast<const char*>(payload), size_t(length));
    if ((code & 0x3f) == zedx::AC_APPEND_FILE && text.compare(0, 2, "@/") == 0) text = folder + text.substr(1);
    const int32_t newLength = int32_t(text.size());
    const size_t start = out.size();
    out.insert(out.end(), data + at, data + at + kRecord);
    std::memcpy(out.data() + start + 4, &newLength, 4);
    out.insert(out.end(), text.begin(), text.end());
    at += kRecord + size_t(length);
  }
  out.insert(out.end(), data + at, data + size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LocalPluginManager local(manager());
  ZUtils::ZethScene scene(&local, nullptr, ZUtils::ZethScene::modeLiveLink);
  const std::vector<uint8_t> block = withAppendFolder(data, size);
  {
    zedx::TesmorZethDistributedRenderer renderer(&scene);
    renderer.activate();
    renderer.applyChanges(block.data(), uint32_t(block.size()));
    // The same block twice: renames, re-creations and deletions of what it made.
    renderer.applyChanges(block.data(), uint32_t(block.size()));
    zedx::LiveLinkChangeBatch batch;
    renderer.collectChanges(batch);
    renderer.releasePendingNodes();
    batch.release();
    renderer.deactivate();
  }
  scene.clear(1, 0);
  return 0;
}
