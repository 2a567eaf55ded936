// Test helpers: payloads built with mkpayload's writer in a simulated Windows of
// their own, read back and patched as bytes, and the spill files left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/byte_sink.h"
#include "mkpayload/payload_writer.h"
#include "win/files.h"
#include "win/path_map.h"
#include "win/root.h"

namespace payload_test {

using Bytes = std::vector<uint8_t>;

// Keeps every byte it is given.
class CollectSink : public ByteSink {
 public:
  ZUtils::ErrorCode write(const void* data, int64_t size) override {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return {};
  }
  Bytes bytes;
};

inline mkpayload::Entry fileEntry(const std::string& alias, mkpayload::Source::Kind kind, uint64_t size,
                                  const std::string& name = "") {
  mkpayload::Entry e;
  e.alias = alias;
  e.name = name.empty() ? alias : name;
  e.source.kind = kind;
  e.source.size = size;
  return e;
}

inline mkpayload::Entry bytes(const std::string& alias, const std::string& content,
                              const std::string& name = "") {
  mkpayload::Entry e = fileEntry(alias, mkpayload::Source::Bytes, 0, name);
  e.source.bytes = content;
  return e;
}

inline mkpayload::Entry zeros(const std::string& alias, uint64_t size) {
  return fileEntry(alias, mkpayload::Source::Zeros, size);
}

inline mkpayload::Entry random(const std::string& alias, uint64_t size) {
  return fileEntry(alias, mkpayload::Source::Random, size);
}

inline mkpayload::Entry duplicate(const std::string& alias, const std::string& target) {
  mkpayload::Entry e;
  e.alias = alias;
  e.name = target;
  e.duplicate = true;
  return e;
}

// The content an entry was built from.
inline Bytes sourceBytes(const mkpayload::Entry& e) {
  Bytes out(mkpayload::sourceSize(e.source));
  if (!out.empty()) mkpayload::readSource(e.source, e.alias, 0, out.data(), out.size());
  return out;
}

inline void putLe32(Bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putLe64(Bytes& b, uint64_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t getLe64(const Bytes& b, uint64_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}
inline uint32_t getLe32(const Bytes& b, uint64_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                               static_cast<uint32_t>(b[at + 3]) << 24);
}

class PayloadFiles : public ::testing::Test {
 public:
  // Host path of a file on the simulated C: drive.
  std::string host(const std::string& name) const { return root.path() + "/drive_c/" + name; }
  static std::string windows(const std::string& name) { return "C:\\" + name; }

  std::string build(const mkpayload::PayloadContents& spec, const std::string& name = "payload.bin") {
    std::string error;
    EXPECT_TRUE(mkpayload::writePayload(spec, host(name), layout, error)) << error;
    return windows(name);
  }
  Bytes read(const std::string& name = "payload.bin") const {
    std::ifstream in(host(name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write(const Bytes& bytes, const std::string& name = "payload.bin") const {
    std::ofstream out(host(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Files the reader spilled into the temporary folder and left there.
  int spillFiles() const {
    std::string folder = win::mapPath(std::string(win::kTempFolder)).host;
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      if (entry.path().filename().string().rfind("zeinstall", 0) == 0) ++n;
    return n;
  }
  // Spill files this process holds open after their names went (a link in /proc that
  // ends "(deleted)"): the unpacked archive is in use though nothing shows in Temp.
  int openUnnamedSpillFiles() const {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (!ec && target.find("/zeinstall") != std::string::npos && target.find("(deleted)") != std::string::npos) ++n;
    }
    return n;
  }
  std::string tempFolderHost() const { return win::mapPath(std::string(win::kTempFolder)).host; }

  // File offsets of a built payload's parts.
  uint64_t payloadStart() const { return layout.payloadOffset; }
  uint64_t descriptionStart() const { return layout.payloadOffset + 72; }
  uint64_t archiveStart() const { return descriptionStart() + layout.descriptionSize; }
  uint64_t installationsStart() const { return layout.payloadOffset + layout.installationsOffset; }
  uint64_t stripeField(int stripe, int field) const { return archiveStart() + 20 + 32 * stripe + 8 * field; }

  win::ScopedRoot root;
  mkpayload::Layout layout;
};

}  // namespace payload_test
