// server_host: a render server on a given port whose renderer handle answers from
// a script: the sequence bytes, three change blocks, frames 1 to N (the first
// with a change block of its own), then the given answer to every frame request
// (1: no more frames, the session ends by itself; 2: not ready, until the client
// ends it). It prints "listening 127.0.0.1:<port>" and "dr-version <hex>", then
// every call of the renderer objects in order and, prefixed "progress", what the
// server reports. It stops when its standard input closes.
//
//   server_host PORT BROADCAST_PORT [--frames N] [--then ANSWER] [--live-link]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "session/render_server.h"
#include "testing/recording_progress.h"
#include "testing/scripted_renderer.h"
#include "zeth/dr_services.h"

using namespace farmlink;

namespace {

std::mutex gPrintLock;

void printLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(gPrintLock);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr, "usage: server_host PORT BROADCAST_PORT [--frames N] [--then ANSWER] [--live-link]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const int port = std::atoi(argv[1]);
  const int broadcastPort = std::atoi(argv[2]);
  int frames = 2;
  int then = ZUtils::kRenderDataEnd;
  bool liveLink = false;
  for (int i = 3; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--then") && i + 1 < argc)
      then = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--live-link"))
      liveLink = true;
    else
      return usage();
  }
  if (port <= 0 || port > 65535 || broadcastPort <= 0 || broadcastPort > 65535) return usage();

  Transcript transcript;
  transcript.echo = printLine;
  RecordingProgress progress;
  progress.lines.echo = [](const std::string& line) { printLine("progress " + line); };
  ScriptedRenderer renderer(transcript);
  ScriptedDistributedRenderer distributed(transcript);
  const auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
  renderer.script(kAskSequence, {RenderAnswer::bytes(bytes("sequence-params"))}, RenderAnswer::of(1));
  renderer.script(kAskChanges,
                  {RenderAnswer::changes(1, "first"), RenderAnswer::changes(2, "second"),
                   RenderAnswer::changes(2, "final")},
                  RenderAnswer::of(ZUtils::kRenderDataPending));
  std::vector<RenderAnswer> frameAnswers;
  for (int i = 1; i <= frames; ++i) frameAnswers.push_back(RenderAnswer::frame(uint32_t(i)));
  renderer.script(kAskFrame, frameAnswers, RenderAnswer::of(then));
  renderer.script(kAskFrameChanges, {RenderAnswer::changes(3, "frame-1")},
                  RenderAnswer::of(ZUtils::kRenderDataPending));
  if (liveLink) renderer.offerLiveLink(true);

  {
    RenderServer server;
    ZUtils::ErrorCode error;
    server.start(&renderer, &distributed, port, &progress, broadcastPort, error);
    if (error) {
      std::fprintf(stderr, "server_host: %s\n", error.message());
      return 1;
    }
    printLine("listening 127.0.0.1:" + std::to_string(server.listenerPort(server.listenerKey())));
    char version[32];
    std::snprintf(version, sizeof version, "dr-version %llx",
                  static_cast<unsigned long long>(ZUtils::getCurrentDRZethVersion()));
    printLine(version);
    char discard[256];
    while (::read(0, discard, sizeof discard) > 0) {
    }
    server.stop(error);
  }
  transcript.echo = nullptr;
  progress.lines.echo = nullptr;
  return 0;
}
