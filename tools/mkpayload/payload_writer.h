// Writes installer payloads: header, description section, archive section (plain or
// in zlib stripes), installations block and checksum trailer, byte for byte as the
// payload format lays them out. It is written from the format's tables and shares
// no record with the reader, so that tests through it check the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mkpayload {

// What an entry holds: a file's bytes, zeros, a reproducible pseudo-random stream
// (splitmix64 seeded with the FNV-1a hash of the entry's alias), or bytes given in
// memory.
struct Source {
  enum Kind { File, Zeros, Random, Bytes };
  Kind kind = Zeros;
  std::string path;
  uint64_t size = 0;  // Zeros and Random
  std::string bytes;  // Bytes
};

struct Entry {
  std::string alias;  // at most 276 bytes, taken as given
  std::string name;   // at most 300 bytes; of a duplicate, the alias it stands for
  Source source;
  bool duplicate = false;
  // Values written into the entry's header in place of the true ones, for payloads
  // that lie about their entries; the bytes that follow are what they would be.
  std::optional<int64_t> unpackedField;
  std::optional<int64_t> storedField;
  std::optional<uint32_t> flagsField;
};

struct Embedded {
  std::string alias;  // at most 260 bytes
  std::string path;   // a file whose bytes are the nested payload
};

enum class Trailer { Md5, V2, None };

struct PayloadContents {
  std::vector<Entry> description;
  std::vector<Entry> archive;
  int solidStripes = 0;  // 0: a plain archive section
  std::vector<Embedded> embedded;
  Trailer trailer = Trailer::Md5;
  uint64_t pad = 0;  // bytes before the payload, as an executable would have
  int level = 6;     // zlib level
  int threads = 0;   // for the stripes; 0: the machine's processors
};

// Where the parts of a written file are.
struct Layout {
  uint64_t payloadOffset = 0;
  uint64_t descriptionSize = 0;
  uint64_t archiveSize = 0;
  uint64_t installationsOffset = 0;  // from the payload's start
  uint64_t trailerOffset = 0;        // file offset of the marker; the file size without one
  uint64_t fileSize = 0;
};

// Reads a manifest (see the tool's usage); relative sources are taken from the
// manifest's folder.
bool parseManifest(const std::string& path, PayloadContents& spec, std::string& error);
bool writePayload(const PayloadContents& spec, const std::string& outPath, Layout& layout, std::string& error);

// The bytes of a source at an offset (for tests that compare with an extraction).
bool readSource(const Source& source, const std::string& alias, uint64_t offset, uint8_t* buffer, size_t n);
uint64_t sourceSize(const Source& source);

}  // namespace mkpayload
