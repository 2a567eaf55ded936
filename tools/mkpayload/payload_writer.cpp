/*
 * Writes a payload file section by section, then reads it back from disk to compute the checksum.
 * The contents come from parseManifest or straight from a caller; writePayload first plans the
 * entries, which measures and digests their sources, and then compresses them into plain or
 * striped sections. Compressed data waits in temporary files, because the stored sizes precede it
 * in the output. Sources are thus read once for the digest and again for the compression, and must
 * not change in between.
 */
#include "mkpayload/payload_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "engine/md5.h"

namespace mkpayload {

namespace {

// The format's numbers, from its tables.
constexpr uint32_t kControl[3] = {0x321F72ABu, 0x489EB1ADu, 0x6BDAF312u};
constexpr uint32_t kEntryTag = 0x63280020u;
constexpr uint32_t kEndTag = 0x63280013u;
constexpr uint32_t kDuplicate = 2;
// The sum of what entryHeader writes: 4 + 8 + 8 + 4 + 16 + 300 + 276. UnpackedSection computes
// offsets from it, so the two must change together.
constexpr size_t kEntryHeader = 616;
// The sum of the fields writePayload puts in its header, 16 closing zeros included. The blank
// header and the final one must both have this length, or the second would run into the
// description section.
constexpr size_t kPayloadHeader = 72;
constexpr size_t kNameField = 300;
constexpr size_t kAliasField = 276;
constexpr size_t kInstallationAliasField = 260;
constexpr uint32_t kSolidKind = 100;
constexpr uint32_t kSolidVersion = 0x20121111u;
// Counted from the start of the file, so padding before the payload counts too.
constexpr uint64_t kSignedStart = 5000;
constexpr size_t kBlock = 1 << 20;

using Bytes = std::vector<uint8_t>;

// A work buffer of at most a block, no larger than the bytes it will carry, left
// uninitialised (every byte is written before it is read): small payloads are
// written often, by tests and fuzzers, and should cost little.
class Scratch {
 public:
  // The lower bound of 1 gives an empty source a real buffer, and keeps loops that take the
  // smaller of the rest and size() moving.
  explicit Scratch(uint64_t needed)
      : size_(static_cast<size_t>(std::clamp<uint64_t>(needed, 1, kBlock))), data_(new uint8_t[size_]) {}
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  // Must stay declared before data_, whose initialiser reads it; members are initialised in order
  // of declaration.
  size_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

void putLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putLe64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Appends exactly width bytes. A text as long as the field gets no closing zero and a longer one
// is cut, which is why callers check lengths that come from outside.
void putField(Bytes& out, const std::string& text, size_t width) {
  size_t n = std::min(text.size(), width);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<long>(n));
  out.insert(out.end(), width - n, 0);
}

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Going through unsigned char gives bytes above 127 the same hash whether or not plain char is
  // signed.
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Only the mixing step of splitmix64; the caller supplies the advanced counter, which is what
// makes random access possible.
uint64_t splitmix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

struct FileCloser {
  // The result of fclose is lost here, so writePayload releases its output file and closes it by
  // hand to notice a late write error.
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool writeAll(FILE* f, const void* data, size_t n) {
  // An empty vector may hand over a null pointer, so a length of zero never reaches fwrite.
  return n == 0 || std::fwrite(data, 1, n, f) == n;
}

bool copyFile(FILE* from, FILE* to, uint64_t n) {
  // The temporary file stands at its end after the writes. Going back also serves as the
  // repositioning that stdio demands between writing and reading the same stream.
  std::rewind(from);
  Scratch block(n);
  while (n > 0) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, block.size()));
    if (std::fread(block.data(), 1, take, from) != take || !writeAll(to, block.data(), take)) return false;
    n -= take;
  }
  return true;
}

// An entry as it will be written: its header fields and where its content comes from.
struct Planned {
  // Points into the caller's entry list, which must outlive the plan and not be resized meanwhile.
  const Entry* entry;
  uint64_t size = 0;
  uint8_t md5[16] = {};
};

// Override values replace the size and flag fields alone: the digest, the name and the content
// that follows stay as planned. A duplicate without overrides gets zero sizes and a zero digest.
Bytes entryHeader(const Planned& p, uint64_t stored) {
  const Entry& e = *p.entry;
  Bytes h;
  putLe32(h, kEntryTag);
  // The signed value is written as its 64-bit pattern, so an override of -1 becomes eight FF
  // bytes.
  putLe64(h, static_cast<uint64_t>(e.unpackedField.value_or(e.duplicate ? 0 : static_cast<int64_t>(p.size))));
  putLe64(h, static_cast<uint64_t>(e.storedField.value_or(e.duplicate ? 0 : static_cast<int64_t>(stored))));
  putLe32(h, e.flagsField.value_or(e.duplicate ? kDuplicate : 0));
  h.insert(h.end(), p.md5, p.md5 + 16);
  putField(h, p.entry->name, kNameField);
  putField(h, p.entry->alias, kAliasField);
  return h;
}

Bytes endRecord() {
  Bytes h;
  putLe32(h, kEndTag);
  h.insert(h.end(), kEntryHeader - 4, 0);
  return h;
}

// Feeds bytes to deflate and collects its output in a temporary file.
class Deflater {
 public:
  explicit Deflater(int level) : file_(std::tmpfile()), out_(kBlock / 16) {
    // A missing temporary file skips deflateInit and leaves ok_ false, which makes add refuse all
    // input.
    ok_ = file_ && deflateInit(&stream_, level) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // Takes the input in pieces, with last set on the final one and not before. A final piece of
  // zero bytes is valid and still yields a complete zlib stream.
  bool add(const uint8_t* data, size_t n, bool last) {
    if (!ok_) return false;
    // The zlib interface takes a non-const pointer here but does not write to the input.
    stream_.next_in = const_cast<uint8_t*>(data);
    stream_.avail_in = static_cast<uInt>(n);
    int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int err;
    // A full output buffer may mean that more is pending, so the loop goes round again; the last
    // piece goes on until zlib reports the end of the stream. Z_BUF_ERROR is no failure here, as
    // it appears when the previous round filled the buffer exactly and nothing was left.
    do {
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      err = deflate(&stream_, flush);
      if (err == Z_STREAM_ERROR) return ok_ = false;
      size_t produced = out_.size() - stream_.avail_out;
      if (!writeAll(file_.get(), out_.data(), produced)) return ok_ = false;
      stored_ += produced;
    } while (stream_.avail_out == 0 || (last && err != Z_STREAM_END));
    return true;
  }
  FILE* file() const { return file_.get(); }
  uint64_t stored() const { return stored_; }
  bool ok() const { return ok_; }

 private:
  File file_;
  Scratch out_;
  // Zeroed so that zlib finds null allocator hooks and uses its default ones.
  z_stream stream_{};
  uint64_t stored_ = 0;
  bool ok_ = false;
};

bool deflateSource(const Planned& p, Deflater& d) {
  Scratch block(p.size);
  uint64_t at = 0;
  // Runs at least once, so an empty source still ends its stream. A source of 2.5 MiB goes in as 1
  // MiB, 1 MiB and 0.5 MiB, with the last flag on the third piece.
  do {
    size_t n = static_cast<size_t>(std::min<uint64_t>(p.size - at, block.size()));
    if (!readSource(p.entry->source, p.entry->alias, at, block.data(), n)) return false;
    at += n;
    if (!d.add(block.data(), n, at == p.size)) return false;
  } while (at < p.size);
  return true;
}

// Fixes the size and MD5 of each entry before any output exists, since both stand in the header
// ahead of the content. An empty source gets the MD5 of no bytes, while a duplicate's source is
// not looked at.
bool plan(const std::vector<Entry>& entries, std::vector<Planned>& out, std::string& error) {
  for (const Entry& e : entries) {
    if (e.alias.size() > kAliasField || e.name.size() > kNameField) {
      error = "alias or name too long: " + e.alias;
      return false;
    }
    Planned p{&e};
    if (!e.duplicate) {
      p.size = sourceSize(e.source);
      if (p.size == UINT64_MAX) {
        error = "cannot read " + e.source.path;
        return false;
      }
      Md5 digest;
      Scratch block(p.size);
      for (uint64_t at = 0; at < p.size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(p.size - at, block.size()));
        if (!readSource(e.source, e.alias, at, block.data(), n)) {
          error = "cannot read " + e.source.path;
          return false;
        }
        digest.update(block.data(), n);
        at += n;
      }
      digest.final(p.md5);
    }
    out.push_back(p);
  }
  return true;
}

// A plain section: each entry's header, then the zlib stream of its content.
bool writePlainSection(FILE* out, const std::vector<Planned>& entries, int level, uint64_t& written) {
  written = 0;
  for (const Planned& p : entries) {
    if (p.entry->duplicate) {
      Bytes h = entryHeader(p, 0);
      if (!writeAll(out, h.data(), h.size())) return false;
      written += h.size();
      continue;
    }
    // A fresh stream for each entry lets it be unpacked alone. Compression comes before the
    // header, which needs the stored size.
    Deflater d(level);
    if (!deflateSource(p, d)) return false;
    Bytes h = entryHeader(p, d.stored());
    if (!writeAll(out, h.data(), h.size()) || !copyFile(d.file(), out, d.stored())) return false;
    written += h.size() + d.stored();
  }
  // Written even when there are no entries, so the smallest plain section is 616 bytes.
  Bytes end = endRecord();
  written += end.size();
  return writeAll(out, end.data(), end.size());
}

// The unpacked form of a solid section, produced on demand: each header followed by
// its content as it is, then the end record.
class UnpackedSection {
 public:
  // Records where each header begins. Entries with 10 and 0 content bytes start at 0 and 626, the
  // end record at 1242, and the size is 1858. Pieces keep pointers into the plan, which must
  // outlive this object.
  explicit UnpackedSection(const std::vector<Planned>& entries) {
    for (const Planned& p : entries) {
      uint64_t content = p.entry->duplicate ? 0 : p.size;
      // Content lies uncompressed inside a solid section, so the stored size defaults to the
      // unpacked size.
      pieces_.push_back({size_, entryHeader(p, content), &p});
      size_ += kEntryHeader + content;
    }
    pieces_.push_back({size_, endRecord(), nullptr});
    size_ += kEntryHeader;
  }
  uint64_t size() const { return size_; }
  // Walks the pieces in order and copies the parts that overlap the request. With contents of 10
  // and 0 bytes, 20 bytes from offset 610 are 6 of the first header, 10 of content and 4 of the
  // second header. Only locals and the buffer change, so stripe threads can call it at the same
  // time.
  bool read(uint64_t at, uint8_t* buffer, size_t n) const {
    for (const Piece& piece : pieces_) {
      // Uses the planned size and not the header field, so an overridden size does not shift the
      // pieces behind it.
      uint64_t content = piece.entry && !piece.entry->entry->duplicate ? piece.entry->size : 0;
      uint64_t end = piece.start + kEntryHeader + content;
      if (n == 0) return true;
      if (at >= end) continue;
      if (at < piece.start + kEntryHeader) {
        size_t from = static_cast<size_t>(at - piece.start);
        size_t take = std::min(n, kEntryHeader - from);
        std::memcpy(buffer, piece.header.data() + from, take);
        at += take;
        buffer += take;
        n -= take;
      }
      if (n > 0 && at < end) {
        uint64_t from = at - piece.start - kEntryHeader;
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, content - from));
        if (!readSource(piece.entry->entry->source, piece.entry->entry->alias, from, buffer, take))
          return false;
        at += take;
        buffer += take;
        n -= take;
      }
    }
    // Bytes still wanted here mean that the request went past the end record.
    return n == 0;
  }

 private:
  struct Piece {
    uint64_t start;
    Bytes header;
    const Planned* entry;
  };
  std::vector<Piece> pieces_;
  uint64_t size_ = 0;
};

// A solid section: the unpacked section cut into n nearly equal consecutive stripes,
// each deflated on its own (in parallel), streams back to back after the table.
bool writeSolidSection(FILE* out, const std::vector<Planned>& entries, int stripes, int level, int threads,
                       uint64_t& written) {
  UnpackedSection section(entries);
  const uint64_t total = section.size();
  // One slot per stripe, sized in advance: each slot is filled by the one thread that claimed its
  // number, so no lock is needed.
  std::vector<std::unique_ptr<Deflater>> streams(static_cast<size_t>(stripes));
  std::vector<uint64_t> starts(static_cast<size_t>(stripes) + 1);
  // The product is formed in 128 bits so that it cannot overflow. A total of 1858 in 4 stripes
  // gives 0, 464, 929, 1393 and 1858, so lengths differ by at most one byte and the extra last
  // start closes the final stripe.
  for (int i = 0; i <= stripes; ++i)
    starts[static_cast<size_t>(i)] =
        static_cast<uint64_t>((static_cast<unsigned __int128>(total) * i) / stripes);
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // The longest stripe is at most one byte over the rounded-down share, so a stripe shorter than
    // a block is read in one go.
    Scratch block(total / static_cast<uint64_t>(stripes) + 1);
    // fetch_add hands each stripe number to a single thread; numbers beyond the last stripe end
    // the loop.
    for (int i; (i = next.fetch_add(1)) < stripes;) {
      auto d = std::make_unique<Deflater>(level);
      uint64_t at = starts[static_cast<size_t>(i)], end = starts[static_cast<size_t>(i) + 1];
      do {
        size_t n = static_cast<size_t>(std::min<uint64_t>(end - at, block.size()));
        if (!section.read(at, block.data(), n) || !d->add(block.data(), n, at + n == end)) failed = true;
        at += n;
      } while (at < end && !failed);
      streams[static_cast<size_t>(i)] = std::move(d);
    }
  };
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of one.
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, stripes);
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does a share of the work itself.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // Tested after the joins, when no thread can still change the flag and the finished streams are
  // visible here.
  if (failed) return false;

  Bytes head;
  putField(head, "SolidHD", 8);  // the signature with its NUL
  putLe32(head, kSolidKind);
  putLe32(head, kSolidVersion);
  putLe32(head, static_cast<uint32_t>(stripes));
  // Offsets count from the section's start: 20 bytes of fixed fields and 32 per stripe, so with 4
  // stripes the first stream begins at 148.
  uint64_t storedAt = 20 + 32ull * static_cast<uint64_t>(stripes);
  for (int i = 0; i < stripes; ++i) {
    // A table row gives the start and length in the unpacked section, then the start and length of
    // the compressed stream.
    putLe64(head, starts[static_cast<size_t>(i)]);
    putLe64(head, starts[static_cast<size_t>(i) + 1] - starts[static_cast<size_t>(i)]);
    putLe64(head, storedAt);
    putLe64(head, streams[static_cast<size_t>(i)]->stored());
    storedAt += streams[static_cast<size_t>(i)]->stored();
  }
  if (!writeAll(out, head.data(), head.size())) return false;
  for (const auto& d : streams)
    if (!copyFile(d->file(), out, d->stored())) return false;
  // After the loop this is the position just past the last stream, which is the section's whole
  // size.
  written = storedAt;
  return true;
}

// Counts as UnpackedSection does, end record included, and serves plain sections too. Entry
// overrides do not enter into it.
uint64_t unpackedSize(const std::vector<Planned>& entries) {
  uint64_t size = kEntryHeader;
  for (const Planned& p : entries) size += kEntryHeader + (p.entry->duplicate ? 0 : p.size);
  return size;
}

// Reads through a handle of its own, so the writer must flush first. A stretch that ends at or
// before its start, as with a V2 file under 5000 bytes, gives the MD5 of no bytes.
bool digestStretch(const std::string& path, uint64_t from, uint64_t to, uint8_t digest[16]) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f || fseeko(f.get(), static_cast<off_t>(from), SEEK_SET) != 0) return false;
  Md5 state;
  Scratch block(to > from ? to - from : 0);
  for (uint64_t left = to > from ? to - from : 0; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (std::fread(block.data(), 1, n, f.get()) != n) return false;
    state.update(block.data(), n);
    left -= n;
  }
  state.final(digest);
  return true;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  // One tab switches the whole line to tab-separated fields, so names can hold blanks and a field
  // in the middle can be empty. An empty field after a final tab is not reported.
  if (line.find('\t') != std::string::npos) {
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  } else {
    std::stringstream in(line);
    for (std::string field; in >> field;) fields.push_back(field);
  }
  return fields;
}

bool parseSize(const std::string& text, uint64_t& out) {
  // The digit test comes first because stoull alone would accept leading blanks, signs and
  // trailing text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoull(text);
  return true;
}

std::string resolve(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // The folder is empty or ends in a slash, as parseManifest cuts it, so plain joining is enough.
  return folder + path;
}

bool parseSource(const std::string& text, const std::string& folder, Source& out) {
  // rfind from position 0 matches at the start only. A file whose name begins like this can be
  // given as "./zeros:1".
  if (text.rfind("zeros:", 0) == 0) {
    out.kind = Source::Zeros;
    return parseSize(text.substr(6), out.size);
  }
  if (text.rfind("random:", 0) == 0) {
    out.kind = Source::Random;
    return parseSize(text.substr(7), out.size);
  }
  out.kind = Source::File;
  out.path = resolve(folder, text);
  return !text.empty();
}

}  // namespace

uint64_t sourceSize(const Source& source) {
  if (source.kind == Source::Bytes) return source.bytes.size();
  if (source.kind != Source::File) return source.size;
  struct stat st;
  // UINT64_MAX stands for a missing file or one that is not regular; plan turns it into an error.
  if (::stat(source.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
  return static_cast<uint64_t>(st.st_size);
}

bool readSource(const Source& source, const std::string& alias, uint64_t offset, uint8_t* buffer, size_t n) {
  switch (source.kind) {
    case Source::Zeros:
      std::memset(buffer, 0, n);
      return true;
    case Source::Random: {
      // Output k of the generator gives bytes 8k to 8k + 7, so any offset can be reached.
      const uint64_t seed = fnv1a(alias);
      // Takes part of a word at either end: 5 bytes from offset 13 are bytes 5 to 7 of output 1
      // and bytes 0 and 1 of output 2. Results thus do not depend on how a caller splits its
      // reads.
      for (size_t i = 0; i < n;) {
        uint64_t at = offset + i, k = at / 8;
        uint64_t word = splitmix(seed + (k + 1) * 0x9e3779b97f4a7c15ull);
        for (uint64_t b = at % 8; b < 8 && i < n; ++b, ++i) buffer[i] = static_cast<uint8_t>(word >> (8 * b));
      }
      return true;
    }
    case Source::Bytes:
      // Subtracting after the first test avoids the overflow that offset + n could have.
      if (offset > source.bytes.size() || n > source.bytes.size() - offset) return false;
      std::memcpy(buffer, source.bytes.data() + offset, n);
      return true;
    case Source::File: {
      // Opened anew on each call, so threads reading the same file share no position.
      File f(std::fopen(source.path.c_str(), "rb"));
      return f && fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) == 0 &&
             std::fread(buffer, 1, n, f.get()) == n;
    }
  }
  return false;
}

// Adds entries to what spec already holds, while later solid, trailer and pad lines replace
// earlier ones. After a failure, spec keeps what was read up to then.
bool parseManifest(const std::string& path, PayloadContents& spec, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  size_t slash = path.find_last_of('/');
  // Keeps the slash; a manifest path without one gives an empty folder, and its sources are
  // relative to the current directory.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = splitFields(line);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    bool ok = false;
    if (f.empty()) {
      continue;
    } else if ((f[0] == "desc" || f[0] == "arch") && f.size() == 4) {
      Entry e;
      e.alias = f[1];
      e.name = f[2];
      ok = parseSource(f[3], folder, e.source);
      (f[0] == "desc" ? spec.description : spec.archive).push_back(e);
    } else if (f[0] == "dup" && f.size() == 3) {
      Entry e;
      e.alias = f[1];
      e.name = f[2];
      e.duplicate = true;
      spec.archive.push_back(e);
      ok = true;
    } else if (f[0] == "solid" && f.size() == 2) {
      // Stays 0 when the text is no number, so the cast below has a defined value before the line
      // is refused.
      uint64_t n = 0;
      ok = parseSize(f[1], n) && n <= 256;
      spec.solidStripes = static_cast<int>(n);
    } else if (f[0] == "embed" && f.size() == 3) {
      ok = f[1].size() <= kInstallationAliasField;
      spec.embedded.push_back({f[1], resolve(folder, f[2])});
    } else if (f[0] == "trailer" && f.size() == 2) {
      ok = f[1] == "md5" || f[1] == "v2" || f[1] == "none";
      spec.trailer = f[1] == "v2" ? Trailer::V2 : f[1] == "none" ? Trailer::None : Trailer::Md5;
    } else if (f[0] == "pad" && f.size() == 2) {
      ok = parseSize(f[1], spec.pad);
    }
    // Also reached by an unknown keyword or a wrong number of fields, since ok is still false
    // then.
    if (!ok) {
      error = where + "cannot read: " + line;
      return false;
    }
  }
  return true;
}

bool writePayload(const PayloadContents& spec, const std::string& outPath, Layout& layout, std::string& error) {
  layout = {};
  std::vector<Planned> description, archive;
  // Planning comes before the output is opened, so an unreadable source or an overlong name leaves
  // an existing file untouched. Later failures can leave a partial one.
  if (!plan(spec.description, description, error) || !plan(spec.archive, archive, error)) return false;
  File out(std::fopen(outPath.c_str(), "wb"));
  if (!out) {
    error = "cannot write " + outPath;
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = what;
    return false;
  };
  Bytes zeros(static_cast<size_t>(std::min<uint64_t>(spec.pad, kBlock)), 0);
  for (uint64_t left = spec.pad; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    if (!writeAll(out.get(), zeros.data(), n)) return fail("cannot write " + outPath);
    left -= n;
  }
  layout.payloadOffset = spec.pad;
  // The header is written again once the section sizes are known.
  Bytes blank(kPayloadHeader, 0);
  if (!writeAll(out.get(), blank.data(), blank.size())) return fail("cannot write " + outPath);
  if (!writePlainSection(out.get(), description, spec.level, layout.descriptionSize))
    return fail("cannot write the description section");
  bool archived = spec.solidStripes > 0
                      ? writeSolidSection(out.get(), archive, spec.solidStripes, spec.level, spec.threads,
                                          layout.archiveSize)
                      : writePlainSection(out.get(), archive, spec.level, layout.archiveSize);
  if (!archived) return fail("cannot write the archive section");
  // Counted from the payload header, so the padding is left out.
  layout.installationsOffset = kPayloadHeader + layout.descriptionSize + layout.archiveSize;

  // Collected in memory because its total length is written ahead of it. A nested payload takes
  // 300 + 260 + 8 bytes before its own data.
  Bytes blob;
  for (const Embedded& e : spec.embedded) {
    if (e.alias.size() > kInstallationAliasField) return fail("installation alias too long: " + e.alias);
    std::ifstream nested(e.path, std::ios::binary);
    if (!nested) return fail("cannot read " + e.path);
    Bytes data((std::istreambuf_iterator<char>(nested)), std::istreambuf_iterator<char>());
    blob.insert(blob.end(), 300, 0);
    putField(blob, e.alias, kInstallationAliasField);
    putLe64(blob, data.size());
    blob.insert(blob.end(), data.begin(), data.end());
  }
  Bytes installations;
  // These 44 bytes are written even without nested payloads, with a count and length of zero.
  putLe32(installations, static_cast<uint32_t>(spec.embedded.size()));
  putLe64(installations, blob.size());
  installations.insert(installations.end(), 32, 0);
  if (!writeAll(out.get(), installations.data(), installations.size()) ||
      !writeAll(out.get(), blob.data(), blob.size()))
    return fail("cannot write the installations block");

  Bytes header;
  for (uint32_t c : kControl) putLe32(header, c);
  putLe64(header, unpackedSize(archive));
  putLe64(header, layout.archiveSize);
  // An empty section is entered as one, here and for the description below.
  putLe32(header, static_cast<uint32_t>(std::max<size_t>(archive.size(), 1)));
  putLe32(header, 1);  // the description section is present
  putLe32(header, static_cast<uint32_t>(unpackedSize(description)));
  putLe32(header, static_cast<uint32_t>(layout.descriptionSize));
  putLe32(header, static_cast<uint32_t>(std::max<size_t>(description.size(), 1)));
  putLe64(header, layout.installationsOffset);
  header.insert(header.end(), 16, 0);
  // Returns to the header's place behind the padding, then to the end, where the trailer belongs
  // and where ftello gives the trailer's offset.
  if (fseeko(out.get(), static_cast<off_t>(spec.pad), SEEK_SET) != 0 ||
      !writeAll(out.get(), header.data(), header.size()) || fseeko(out.get(), 0, SEEK_END) != 0)
    return fail("cannot write " + outPath);
  layout.trailerOffset = static_cast<uint64_t>(ftello(out.get()));
  // digestStretch opens the file separately and would miss bytes still in this stream's buffer.
  if (std::fflush(out.get()) != 0) return fail("cannot write " + outPath);

  if (spec.trailer != Trailer::None) {
    const bool signedForm = spec.trailer == Trailer::V2;
    uint8_t digest[16];
    if (!digestStretch(outPath, signedForm ? kSignedStart : 0, layout.trailerOffset, digest))
      return fail("cannot read back " + outPath);
    const char* marker = signedForm ? "v2sum: " : "MD5SUM: ";
    if (!writeAll(out.get(), marker, std::strlen(marker)) || !writeAll(out.get(), digest, sizeof digest))
      return fail("cannot write " + outPath);
  }
  layout.fileSize = static_cast<uint64_t>(ftello(out.get()));
  // release keeps the deleter from closing the file twice, and the check catches trailer bytes
  // that fail only when the buffer is flushed.
  if (std::fclose(out.release()) != 0) return fail("cannot write " + outPath);
  return true;
}

}  // namespace mkpayload
