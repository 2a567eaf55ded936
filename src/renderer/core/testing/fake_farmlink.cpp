// A stand-in for the distributed-rendering library, loaded from the test's folder by
// the core's live-link server: it starts nothing, records each call and refuses the
// port 9.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "zeth/dr_library.h"

namespace {

// Guards `calls`: both the recording and the taking of the record hold it.
std::mutex lock;
std::string calls;
// Only its address matters: initServer hands it out as the API pointer, and nothing here reads or
// writes the integer.
int apiObject;

void note(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock);
  calls += text;
  calls += ';';
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void initServer(ZUtils::ZethPluginRenderer*, ZUtils::ZethDistributedRenderer*,
                                                       ZUtils::ZethDR1API** api, int controlPort,
                                                       ZUtils::ProgressCallback*, int, ZUtils::ErrorCode* error) {
  // A refusal returns before `*api` is assigned, so the caller's pointer keeps its value and the
  // failure shows only in `error`. The record then reads "init 9 refused;", where port 20 would
  // leave "init 20;".
  if (controlPort == 9) {
    note("init 9 refused");
    ZUtils::ErrorCode::make(*error, "initServer", -1, "port %d refused", controlPort);
    return;
  }
  note("init " + std::to_string(controlPort));
  *api = reinterpret_cast<ZUtils::ZethDR1API*>(&apiObject);
}

__attribute__((visibility("default"))) void doneServer(ZUtils::ZethDR1API** api, ZUtils::ErrorCode*) {
  note("done");
  *api = nullptr;
}

__attribute__((visibility("default"))) void initClient(ZUtils::ZethPluginRenderer*, ZUtils::ZethDistributedRenderer*,
                                                       ZUtils::ZethDR1API**, int, ZUtils::ProgressCallback*,
                                                       ZUtils::ZethAssetPath*, int, int, ZUtils::ErrorCode*) {}
__attribute__((visibility("default"))) void doneClient(ZUtils::ZethPluginRenderer*, ZUtils::ZethDR1API**,
                                                       ZUtils::ErrorCode*) {}

// The calls so far, ";"-terminated, and forgets them.
__attribute__((visibility("default"))) void fakeFarmlinkTakeCalls(char* out, size_t size) {
  // One hold spans the copy and the clear, so a call noted by another thread lands either in this
  // answer or in the next.
  std::lock_guard<std::mutex> hold(lock);
  // The buffer must have room for the whole record and its terminating zero: longer text is cut
  // here, and the clear forgets the rest.
  std::snprintf(out, size, "%s", calls.c_str());
  calls.clear();
}
}
