// Fuzzes the payload reader: the bytes are a payload file, loaded with every part
// asked for, and every entry and embedded installation is extracted into a sink
// that keeps nothing. A few kilobytes must never make the reader allocate or
// write more than the bound its checks give (about 1032 times the input).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/byte_sink.h"
#include "engine/decompress_manager.h"
#include "system/zutils/heap.h"
#include "win/root.h"

namespace {

void extractAll(DecompressManager& reader, PayloadSection& section) {
  if (!section.hasData()) return;
  for (int32_t i = 0; i < section.entries.count(); ++i) {
    DiscardSink sink;
    reader.extractTo(section, i, sink, nullptr);
    int64_t size = 0;
    char* data = nullptr;
    if (reader.decompressFile(section, i, size, data, nullptr).ok()) ZUtils::heapFree(data);
    // By alias, so that duplicate chains are followed.
    EntryRecord record;
    reader.getFileInfo(section.entries[i].header.alias, record);
    reader.extractTo(section.entries[i].header.alias, sink, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Any allocation of the reader beyond a few hundred megabytes is a finding.
  static std::string limit = "-malloc_limit_mb=256";
  static char** extended = new char*[static_cast<size_t>(*argc) + 2];
  for (int i = 0; i < *argc; ++i) extended[i] = (*argv)[i];
  extended[*argc] = limit.data();
  extended[*argc + 1] = nullptr;
  ++*argc;
  *argv = extended;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static win::ScopedRoot root;
  const std::string host = root.path() + "/drive_c/fuzz.bin";
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);

  DecompressManager reader;
  reader.setThreadCount(size % 16 ? 1 : 2);  // now and then on two threads
  reader.init("C:\\fuzz.bin", 0,
              DecompressManager::LoadDescription | DecompressManager::LoadArchive |
                  DecompressManager::LoadInstallations);
  extractAll(reader, reader.description);
  extractAll(reader, reader.archive);
  for (const InstallationRecord& r : reader.installations) {
    char alias[sizeof r.header.alias + 1] = {};
    std::memcpy(alias, r.header.alias, sizeof r.header.alias);
    int64_t length = 0;
    const uint8_t* bytes = nullptr;
    InstallationRecord record;
    if (reader.extractInstallationFile(alias, length, bytes, record).ok()) {
      DiscardSink sink;
      sink.write(bytes, length);
      volatile uint8_t touch = length > 0 ? bytes[length - 1] : 0;  // the range must be readable
      (void)touch;
    }
  }
  reader.close();
  return 0;
}
