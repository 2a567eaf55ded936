// livelink: a headless live-link server. It loads libfarmlink.so the way the
// renderer core does, starts its server with renderer objects that print every
// call of the distributed renderer, and runs until its standard input closes.
//
//   livelink [--port N] [--broadcast-port N] [--library DIR] [--asset NAME[=DESTINATION]]... [--verbose]
//
// Each --asset is asked of the client when a sequence begins; the result and path are printed.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/pmem_stream.h"
#include "foundation/ref_string.h"
#include "zeth/distributed_renderer.h"
#include "zeth/dr1_api.h"
#include "zeth/dr_library.h"
#include "zeth/dr_services.h"
#include "zeth/plugin_renderer.h"
#include "zeth/sequence_data.h"

namespace {

// Hosts a server from a library loaded at run time and turns its callbacks into lines of output.
// main reads the options, loads the library, passes initServer three objects from its own stack
// (progress, renderer and distributed renderer) and then waits on standard input. The callbacks
// share printLine, whose lock keeps lines whole when they come from several threads. Shutdown
// order matters: the server is stopped, then the library unloaded, and the three objects go last,
// when main returns.
constexpr int kLiveLinkPort = 20701;
std::mutex gPrintLock;

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void printLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void printLine(const char* format, ...) {
  // The lock covers the text, the newline and the flush together. The flush makes a line visible
  // at once even when standard output is a pipe.
  std::lock_guard<std::mutex> guard(gPrintLock);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Reads the 64-bit value at byte 8 of a block that starts with "ZETH", in the machine's byte
// order. The size is tested first, so a block of 15 bytes gives 0 without being read; a different
// start also gives 0. memcpy is used because the block need not be aligned.
uint64_t endIndexOf(const void* block, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  if (size < 16 || std::memcmp(bytes, "ZETH", 4) != 0) return 0;
  uint64_t end = 0;
  std::memcpy(&end, bytes + 8, sizeof end);
  return end;
}

class PrintingProgress : public ZUtils::ZethProgressState {
 public:
  explicit PrintingProgress(bool verbose) : verbose_(verbose) {}
  // Each message is formatted into a fixed buffer, cut at 1023 characters, and searched for the
  // bound address even when verbose is off; the flag governs the printing alone.
  void vmessage(int level, const char* format, va_list args) override {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // The server names the address its listener is bound to.
    unsigned a = 0, b = 0, c = 0, d = 0;
    // A result of 4 means that all four numbers were read, so messages with other wording leave
    // the stored address as it was.
    if (std::sscanf(text, "Live link bound to %u.%u.%u.%u:", &a, &b, &c, &d) == 4) {
      std::lock_guard<std::mutex> guard(lock_);
      std::snprintf(boundAddress_, sizeof boundAddress_, "%u.%u.%u.%u", a, b, c, d);
    }
    if (verbose_) printLine("progress %d %s", level, text);
  }
  std::string boundAddress() {
    // Returns a copy made under the lock, so the caller's text cannot change while vmessage stores
    // a new address.
    std::lock_guard<std::mutex> guard(lock_);
    return boundAddress_;
  }

 private:
  bool verbose_;
  std::mutex lock_;
  char boundAddress_[16] = "127.0.0.1";
};

// The program's live-link renderer handle: the core's data path, with the live
// link active, and the assets asked for when a sequence begins.
class LiveLinkRenderer : public ZUtils::ZethPluginRenderer {
 public:
  explicit LiveLinkRenderer(std::vector<std::string> assets) : assets_(std::move(assets)) {
    liveLink_.owner = this;
  }
  // No object is made for the live-link id: the answer is the address of a member, valid as long
  // as this renderer lives. Other ids go to the base class.
  PluginInterface* newInterface(InterfaceID id) override {
    return id == EXT_LIVE_LINK_INTERFACE ? &liveLink_ : ZethPluginRenderer::newInterface(id);
  }
  // The base class handles the sequence first, then the assets are requested in command-line
  // order. The return value is 1 whatever the requests gave.
  int beginSequence(ZUtils::ZethSequenceData* sequence) override {
    ZethPluginRenderer::beginSequence(sequence);
    printLine("beginSequence");
    for (const std::string& asset : assets_) {
      // NAME or NAME=DESTINATION.
      const size_t equals = asset.find('=');
      // Without '=' the position is npos and substr yields the whole argument. "a.png=b.png" asks
      // for a.png with destination b.png; "a.png=" passes a null destination, like plain "a.png".
      const std::string asked = asset.substr(0, equals);
      const std::string destination = equals == std::string::npos ? "" : asset.substr(equals + 1);
      ZUtils::ZethDR1API* api = ZUtils::serverDR1API();
      ZUtils::RefString name(asked.c_str());
      const int result =
          api ? api->receiveAsset(name, destination.empty() ? nullptr : destination.c_str(), 0, nullptr) : 0;
      // name is printed after the call, next to the name first asked for, to show the path that
      // receiveAsset leaves in it. With no API the result prints as 0 and name is unchanged.
      printLine("asset %s -> %d %s", asked.c_str(), result, name.text());
    }
    return 1;
  }
  int endSequence() override {
    printLine("endSequence");
    return ZethPluginRenderer::endSequence();
  }

 private:
  class Active : public ZUtils::LiveLinkInterface {
   public:
    PluginBase* getOwner() override { return owner; }
    int isActive() override { return 1; }
    PluginBase* owner = nullptr;
  };
  Active liveLink_;
  std::vector<std::string> assets_;
};

class PrintingDistributedRenderer : public ZUtils::ZethMemStreamDistributedRenderer<PMemStream> {
 public:
  PluginInterface* newInterface(InterfaceID id) override {
    return id == EXT_DIST_REND_SET_ACTIVE_INTERFACE ? &active_
                                                    : ZethMemStreamDistributedRenderer::newInterface(id);
  }
  void sceneStreamReceived(PStream* stream) override {
    // The cast relies on the stream being a PMemStream, the type the base template is instantiated
    // with.
    auto* scene = static_cast<PMemStream*>(stream);
    printLine("scene %lld bytes", static_cast<long long>(scene->GetSize()));
  }
  // The block is reported and not applied; endIndexOf supplies the end value, 0 for a block it
  // does not recognise.
  void applyChanges(const void* block, uint32_t size, int flag) override {
    printLine("applyChanges size=%u end=%llu flag=%d", size,
              static_cast<unsigned long long>(endIndexOf(block, size)), flag);
  }
  ZUtils::ZethFrameData* makeFrameData(const void* bytes, uint32_t length) override {
    // The base class builds the frame, which is passed on to the caller after its number is
    // printed.
    ZUtils::ZethFrameData* frame = ZethDistributedRenderer::makeFrameData(bytes, length);
    printLine("frame %d", frame->frameNumber);
    return frame;
  }
  void endOfSession() override { printLine("close"); }

 private:
  class Active : public ZUtils::DistributedRendererSetActiveInterface {
   public:
    PluginBase* getOwner() override { return nullptr; }
    void activate() override { printLine("activate"); }
    void deactivate() override { printLine("deactivate"); }
  };
  Active active_;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: livelink [--port N] [--broadcast-port N] [--library DIR] [--asset NAME]... [--verbose]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = kLiveLinkPort;
  int broadcastPort = 0;
  std::string library = ZUtils::getExecutableFolder().c_str();
  std::vector<std::string> assets;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    // An option given last without its value matches none of the branches that need one and ends
    // in usage.
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--port") && hasValue)
      port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--broadcast-port") && hasValue)
      broadcastPort = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--library") && hasValue)
      library = argv[++i];
    else if (!std::strcmp(argv[i], "--asset") && hasValue)
      assets.emplace_back(argv[++i]);
    else if (!std::strcmp(argv[i], "--verbose"))
      verbose = true;
    else
      return usage();
  }
  // Port 0 is refused, which also catches text that atoi reads as 0. For the broadcast port 0 is
  // the default and is accepted.
  if (port <= 0 || port > 65535 || broadcastPort < 0 || broadcastPort > 65535) return usage();

  ZUtils::ErrorCode error = ZUtils::loadDR1LibEx(library.c_str());
  if (error) {
    std::fprintf(stderr, "livelink: %s\n", error.message());
    return 1;
  }
  PrintingProgress progress(verbose);
  LiveLinkRenderer renderer(assets);
  PrintingDistributedRenderer distributed;
  // The server receives the addresses of these objects, so they must outlive it; doneServer below
  // runs while they are still in scope.
  error = ZUtils::initServer(&renderer, &distributed, port, &progress, broadcastPort);
  if (error) {
    std::fprintf(stderr, "livelink: %s\n", error.message());
    ZUtils::unloadDR1Lib();
    return 1;
  }
  printLine("live link listening on %s:%d, DR version 0x%llx", progress.boundAddress().c_str(), port,
            static_cast<unsigned long long>(ZUtils::getCurrentDRZethVersion()));
  char discard[256];
  // Input is thrown away; the loop ends when read returns 0 at end of input or a negative value on
  // an error.
  while (::read(0, discard, sizeof discard) > 0) {
  }
  error = ZUtils::doneServer();
  ZUtils::unloadDR1Lib();
  return error ? 1 : 0;
}
