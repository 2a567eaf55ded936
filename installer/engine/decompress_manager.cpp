/*
 * Opens a payload inside a file, loads its description, archive and installations on request, and
 * extracts entries by alias. Initialisation reads the header once and records each loaded part in
 * a set of state flags, which the lookups consult before they touch a section. An alias is
 * resolved through its duplicates to the entry that holds the content. That entry is then either
 * unpacked whole into a heap block or streamed to a sink. Nested installations are kept as one
 * blob, and callers get pointers or file offsets into it.
 */
#include "engine/decompress_manager.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/decompress_helpers.h"
#include "engine/section_bytes.h"
#include "engine/solid_decompressor.h"
#include "engine/stream_inflater.h"
#include "system/zutils/heap.h"
#include "system/zutils/stream.h"
#include "system/zutils/temp_files.h"

using ZUtils::ErrorCode;

namespace {

const char* const kInitWhere = "DecompressManager::init";
const char* const kFileWhere = "DecompressManager::decompressFile";
const char* const kExtractToWhere = "DecompressManager::extractTo";
const char* const kInstallationsWhere = "DecompressManager::extractInstallations";
// Upper bound of the block that copies a solid entry to a sink, so memory use doesn't grow with
// the entry.
constexpr int64_t kCopyBlock = 256 * 1024;
// Extra output room for a plain entry. An entry may therefore produce a little more than its
// header claims, and callers must use the produced size.
constexpr int64_t kPlainSlack = 1024;

// Fills a heap block, refusing what does not fit.
class BlockSink : public ByteSink {
 public:
  BlockSink(uint8_t* block, int64_t capacity) : block_(block), capacity_(capacity) {}
  ErrorCode write(const void* data, int64_t size) override {
    // The whole write is refused if it doesn't fit, so the block holds complete writes only. The
    // sink borrows the block, and its creator frees it.
    if (size > capacity_ - used_)
      return ErrorCode::failure("DecompressManager::decompressFile", -4, "Output passes the buffer");
    std::memcpy(block_ + used_, data, static_cast<size_t>(size));
    used_ += size;
    return {};
  }

 private:
  uint8_t* block_;
  int64_t capacity_;
  int64_t used_ = 0;
};

// The checks every extraction by index makes before it allocates or writes.
ErrorCode checkIndex(const PayloadSection& section, int32_t index) {
  if (!section.hasData() || index < 0 || index >= section.entries.count())
    return ErrorCode::failure(kFileWhere, -4,
                              "Invalid input parameters for file decompression (file index: %d).", index);
  // The index has been checked by now, so the entry can be read. Duplicates and empty entries get
  // the codes 1 and 2, which sets them apart from the -4 of a bad index.
  const EntryHeader& h = section.entries[index].header;
  if (h.isDuplicate())
    return ErrorCode::failure(kFileWhere, 1, "Decompressed file is a duplicate. (flags: %x)", h.flags);
  if (h.storedSize < 1)
    return ErrorCode::failure(kFileWhere, 2, "Decompressed file is empty. (size: %lld)",
                              static_cast<long long>(h.storedSize));
  return {};
}

// Inflates a plain entry from wherever its section is, into the sink, with the
// limits and the codes of zlib's one-shot call on the same bytes.
ErrorCode inflateEntry(PayloadSection& section, const EntryRecord& record, ByteSink& sink,
                       int64_t& produced) {
  produced = 0;
  const EntryHeader& h = record.header;
  if (h.storedSize > 0xFFFFFFFFll) {
    ErrorCode cause = ErrorCode::failure("DecompressHelpers::zlibDecompress", -1,
                                         "Invalid input parameters for zlib decompression!");
    return ErrorCode::wrapped(cause, kFileWhere, -1, "ZLib decompression error.");
  }
  // An unpacked size of 1000 gives a limit of 2024. The cut to 32 bits matches the one
  // zlibDecompress makes on its output length.
  const uint64_t limit = static_cast<uint64_t>(h.unpackedSize + kPlainSlack) & 0xFFFFFFFFu;
  StreamInflater inflater;
  int result = inflater.run(*section.data, record.offset + payload::kEntryHeaderSize, h.storedSize,
                            static_cast<int64_t>(limit), sink, produced);
  // The reader is closed before the result is looked at, so every path below leaves it closed.
  section.data->closeReader();
  // A sink's error goes back unchanged, while source and zlib errors are wrapped with code -1. The
  // caller can thus tell a failed write from bad data.
  if (result == StreamInflater::kSinkFailed) return inflater.ioError;
  ErrorCode cause = result == StreamInflater::kSourceFailed ? inflater.ioError
                    : result != Z_OK                        ? DecompressHelpers::zlibFailure(result)
                                                            : ErrorCode();
  if (cause) return ErrorCode::wrapped(cause, kFileWhere, -1, "ZLib decompression error.");
  return {};
}

}  // namespace

DecompressManager::~DecompressManager() {
  close();
}

void DecompressManager::close() {
  description.release();
  archive.release();
  ZUtils::freeAndNull(installationsBlob_);
  installationsBlobSize_ = 0;
  // Only the header flag survives, so a later init can load the parts again without reading the
  // header. The installations table isn't emptied here; the cleared flag is what stops
  // findInstallation from using it.
  state_ &= kHeaderRead;
}

// May be called again to load further parts. A null or empty path, or a negative offset, keeps the
// file and offset of an earlier call, and parts whose flag is set aren't loaded twice.
ErrorCode DecompressManager::init(const char* path, int64_t offset, uint32_t what) {
  if (path && *path && offset >= 0) {
    fileName_ = ZUtils::RefString(path);
    offset_ = offset;
    // A new path and offset make the old header and sections invalid, even if they name the same
    // place. Nothing is loaded before the header is read, so the header flag alone tells whether
    // there is something to drop.
    if (state_ & kHeaderRead) {
      close();
      state_ = 0;
    }
  }
  if (fileName_.empty() || offset_ < 0)
    return ErrorCode::failure(kInitWhere, -1,
                              "The decompression manager was not initialized properly! (offset: %lld)",
                              static_cast<long long>(offset_));
  PFileStream file;
  if (ErrorCode e = file.Open(fileName_.text(), PFileStream::kRead, PFileStream::kShareRead,
                              PFileStream::kOpenExisting))
    return ErrorCode::wrapped(e, kInitWhere, -6, "Failed reading input file: %s", fileName_.text());
  const int64_t fileSize = file.GetSize();
  const int64_t p = offset_;
  // The room is found by subtraction, which can't overflow. A file smaller than the header makes
  // the right side negative, and then any offset fails.
  if (fileSize < 0 || p > fileSize - payload::kHeaderSize)
    return ErrorCode::failure(kInitWhere, -4,
                              "The supplied file offset %lld is bigger than the file size %lld!",
                              static_cast<long long>(p), static_cast<long long>(fileSize));
  if (ErrorCode e = file.Seek(p))
    return ErrorCode::wrapped(e, kInitWhere, -6, "Failed to seek provided offset: %lld",
                              static_cast<long long>(p));
  if (!(state_ & kHeaderRead)) {
    uint8_t raw[payload::kHeaderSize];
    if (ErrorCode e = file.ReadBuffer(raw, payload::kHeaderSize)) return e;
    PayloadHeader h = PayloadHeader::parse(raw);
    if (!h.controlValuesMatch())
      return ErrorCode::failure(kInitWhere, -3, "Binary header control values mismatch!");
    header_ = h;
    // Set only after the control values match, so a header that was refused is read again by the
    // next call.
    state_ |= kHeaderRead;
  }
  const bool descriptionPresent = (header_.layoutFlags & payload::kDescriptionPresent) != 0;
  const int64_t d = header_.descriptionStoredSize;
  // The description needs both a size and its layout flag. Its loaded flag is set after success
  // only, so a failed load can be tried again.
  if ((what & LoadDescription) && !(state_ & kDescriptionLoaded) && d > 0 && descriptionPresent) {
    if (ErrorCode e = decompressBlob(file, p + payload::kHeaderSize, d,
                                     static_cast<int32_t>(header_.descriptionEntryCount), description))
      return e;
    state_ |= kDescriptionLoaded;
  }
  if ((what & LoadArchive) && header_.archiveStoredSize > 0 && !(state_ & kArchiveLoaded)) {
    // The stored archive size counts only when the layout flag says a description is present;
    // otherwise the archive takes all that follows the payload header.
    int64_t size = descriptionPresent ? header_.archiveStoredSize : fileSize - p - payload::kHeaderSize;
    if (ErrorCode e = decompressBlob(file, p + payload::kHeaderSize + d, size,
                                     static_cast<int32_t>(header_.archiveEntryCount), archive))
      return e;
    state_ |= kArchiveLoaded;
  }
  // This offset counts from the start of the payload, not of the file, so p is added wherever a
  // file position is needed.
  const int64_t i = header_.installationsOffset;
  if ((what & LoadInstallations) && i > 0 && !(state_ & kInstallationsLoaded)) {
    if (i >= fileSize - p)
      return ErrorCode::failure(
          kInitWhere, -4, "The supplied installations header offset %lld is bigger than the file size %lld!",
          static_cast<long long>(i > INT64_MAX - p ? INT64_MAX : p + i), static_cast<long long>(fileSize));
    if (ErrorCode e = extractInstallations(file, p + i, installationsHeader, installations)) return e;
    state_ |= kInstallationsLoaded;
  }
  file.Close();
  return {};
}

// Finds the section in the file and chooses where its bytes will live. The choice compares
// addresses, so only the archive member gets a place to unpack to.
ErrorCode DecompressManager::decompressBlob(PFileStream& stream, int64_t offset, int64_t size, int32_t count,
                                            PayloadSection& section) {
  if (ErrorCode e = stream.Seek(offset))
    return ErrorCode::wrapped(e, "DecompressManager::decompressBlob", -6,
                              "Failed to seek in compressed stream.");
  // The archive stays in the file; only the description is read into memory.
  UnpackPlace spill{ZUtils::getTempDirectoryCached(), threadCount_};
  return DecompressHelpers::decompressBlob(stream, fileName_.text(), size, count,
                                           &section == &archive ? &spill : nullptr, threadCount_, section);
}

ErrorCode DecompressManager::extractInstallations(PFileStream& stream, int64_t position,
                                                  InstallationsHeader& out,
                                                  ZE::Table<InstallationRecord>& table) {
  if (ErrorCode e = stream.Seek(position))
    return ErrorCode::wrapped(e, kInstallationsWhere, -6, "Failed to seek in stream.");
  uint8_t raw[payload::kInstallationsHeaderSize];
  if (ErrorCode e = stream.ReadBuffer(raw, payload::kInstallationsHeaderSize))
    return ErrorCode::wrapped(e, kInstallationsWhere, -6, "Failed to read in stream.");
  out = InstallationsHeader::parse(raw);
  // An empty list succeeds with only the header filled in; table and blob are left as they were.
  if (out.count == 0) return {};
  const int64_t blobSize = out.blobSize;
  if (blobSize < 0)
    return ErrorCode::failure(
        kInstallationsWhere, -5,
        "Failed to allocate memory for the installations binary blob (size: %lld, message: %s)",
        static_cast<long long>(blobSize), "negative size");
  // A blob the file cannot hold fails as its read would, before anything is allocated.
  if (DecompressHelpers::passesFileEnd(stream, blobSize)) {
    ErrorCode cause = DecompressHelpers::shortReadFailure(blobSize, stream.GetSize() - stream.Tell());
    return ErrorCode::wrapped(cause, kInstallationsWhere, -3, "Error in stream reading: %d", cause.code());
  }
  // An empty blob still asks for one byte, so that a null result can only mean a failed
  // allocation.
  auto* blob = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(blobSize > 0 ? blobSize : 1)));
  if (!blob)
    return ErrorCode::failure(
        kInstallationsWhere, -5,
        "Failed to allocate memory for the installations binary blob (size: %lld, message: %s)",
        static_cast<long long>(blobSize), "out of memory");
  if (blobSize > 0) {
    if (ErrorCode e = stream.ReadBuffer(blob, blobSize)) {
      ZUtils::heapFree(blob);
      return ErrorCode::wrapped(e, kInstallationsWhere, -3, "Error in stream reading: %d", e.code());
    }
  }
  // The old records are dropped only after the new blob has been read in full.
  table.freeItems();
  const int64_t fits = blobSize / payload::kInstallationHeaderSize + 1;
  // The stored count is merely a hint: a negative one becomes 0 and a huge one is cut to what the
  // blob could hold.
  table.reserve(static_cast<int32_t>(std::min<int64_t>(std::max(out.count, 0), fits)), true);
  table.reserve(0);
  int64_t o = 0;
  for (int32_t k = 0; k < out.count; ++k) {
    InstallationHeader h;
    // The header's room is tested before it is parsed, and its size is used only after the next
    // check. Both tests subtract from the blob size, so a large stored size can't overflow them.
    bool fits = o <= blobSize - payload::kInstallationHeaderSize;
    if (fits) h = parseInstallationHeader(blob + o);
    // Each installation's data must lie within the blob too.
    if (!fits || h.size < 0 || h.size > blobSize - o - payload::kInstallationHeaderSize) {
      table.reserve(0);
      ZUtils::heapFree(blob);
      return ErrorCode::failure(kInstallationsWhere, -3, "Unexpected end of data in installations blob");
    }
    // The recorded offset points at the data behind the header. With headers of H bytes and data
    // of 10 and 20 bytes, the offsets are H and 2H + 10.
    table.append(InstallationRecord{o + payload::kInstallationHeaderSize, h});
    o += payload::kInstallationHeaderSize + h.size;
  }
  // The old blob is replaced only after every record has passed. From here the member owns the new
  // one, and close frees it.
  ZUtils::heapFree(installationsBlob_);
  installationsBlob_ = blob;
  installationsBlobSize_ = blobSize;
  return {};
}

// Returns the index of the entry that holds the content. If b is a duplicate whose name is a,
// looking up b goes on to a and returns a's index. A null or unknown alias gives -1, as does a
// chain that breaks off.
int32_t DecompressManager::findHeader(const PayloadSection& section, const char* alias) const {
  if (!alias) return -1;
  const char* key = alias;
  // Every step of a chain lands on another duplicate; more steps than records means
  // the chain has come back to an alias it passed.
  for (int32_t steps = 0; steps <= section.entries.count(); ++steps) {
    const int32_t* found = const_cast<PayloadSection&>(section).latestByAlias.get(key);
    if (!found) return -1;
    const EntryHeader& h = section.entries[*found].header;
    if (!h.isDuplicate()) return *found;
    key = h.name;
  }
  return -1;
}

// The description is searched first, so it wins when both sections know an alias. When null is
// returned, index is -1.
PayloadSection* DecompressManager::sectionOf(const char* alias, int32_t& index) {
  index = -1;
  if ((state_ & kDescriptionLoaded) && description.hasData() && (index = findHeader(description, alias)) >= 0)
    return &description;
  if ((state_ & kArchiveLoaded) && archive.hasData() && (index = findHeader(archive, alias)) >= 0)
    return &archive;
  return nullptr;
}

bool DecompressManager::hasFile(const char* alias) const {
  if (!alias || !*alias) return false;
  int32_t index;
  // The cast is needed because sectionOf hands out a section that can be changed; the lookup
  // itself changes nothing.
  return const_cast<DecompressManager*>(this)->sectionOf(alias, index) != nullptr;
}

ErrorCode DecompressManager::getFileInfo(const char* alias, EntryRecord& out) const {
  if (!alias || !*alias)
    return ErrorCode::failure("DecompressManager::getFileInfo", 2, "Empty alias for getting file info!");
  int32_t index;
  PayloadSection* section = const_cast<DecompressManager*>(this)->sectionOf(alias, index);
  if (!section)
    return ErrorCode::failure("DecompressManager::getFileInfo", -7,
                              "Could not find alias for file info (%s)!", alias);
  // This is a copy of the record the alias finally leads to, so for a duplicate it describes the
  // entry with the content.
  out = section->entries[index];
  return {};
}

// On entry data must be null or a block of the ZUtils heap, because success frees it and puts a
// new block in its place. The caller owns that new block.
ErrorCode DecompressManager::decompressFile(const char* alias, int64_t& size, char*& data,
                                            EntryRecord* record) {
  if (!alias || !*alias) return ErrorCode::failure(kFileWhere, 2, "Empty alias for decompressing file!");
  int32_t index;
  PayloadSection* section = sectionOf(alias, index);
  if (!section)
    return ErrorCode::failure(kFileWhere, -7, "Could not find requested alias in compressed binary (%s)!",
                              alias);
  return decompressFile(*section, index, size, data, record);
}

ErrorCode DecompressManager::decompressFile(PayloadSection& section, int32_t index, int64_t& size,
                                            char*& data, EntryRecord* record) {
  if (ErrorCode e = checkIndex(section, index)) return e;
  const EntryRecord& entry = section.entries[index];
  const EntryHeader& h = entry.header;
  // A solid entry's size is exact, so it needs no slack. For 1000 unpacked bytes the capacity is
  // 1000 when solid and 2024 when plain, and the allocation adds one byte for the final zero.
  const int64_t capacity = h.unpackedSize + (section.solid ? 0 : kPlainSlack);
  auto* block = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(capacity) + 1));
  if (!block)
    return ErrorCode::failure(kFileWhere, -5,
                              "Failed to allocate memory for the decompressed file (size: %lld, message: %s)",
                              static_cast<long long>(capacity + 1), "out of memory");
  const int64_t start = entry.offset + payload::kEntryHeaderSize;
  int64_t produced = 0;
  ErrorCode e;
  // There are three ways to the bytes: a solid entry is only copied, a plain one in memory is
  // inflated in one call, and a plain one in the file is inflated as a stream into the block.
  if (section.solid) {
    // The header walk has made sure that in a solid section this size equals the stored size, so
    // the read stays within the entry.
    produced = h.unpackedSize;
    if (ErrorCode read = section.data->readAt(start, block, produced))
      e = ErrorCode::wrapped(read, kFileWhere, -3, "Error in stream reading: %d", read.code());
  } else if (const uint8_t* memory = section.data->memory()) {
    uint64_t length = static_cast<uint64_t>(capacity);
    ErrorCode z = DecompressHelpers::zlibDecompress(block, length, memory + start, h.storedSize);
    if (z) e = ErrorCode::wrapped(z, kFileWhere, -1, "ZLib decompression error.");
    produced = static_cast<int64_t>(length);
  } else {
    BlockSink sink(block, capacity);
    e = inflateEntry(section, entry, sink, produced);
  }
  if (e) {
    ZUtils::heapFree(block);
    return e;
  }
  // The zero lets callers use the content as text; it isn't counted in size.
  block[produced] = 0;
  // The caller's old block is freed only at this point, so a failure leaves data and size as they
  // were.
  ZUtils::heapFree(data);
  data = reinterpret_cast<char*>(block);
  size = produced;
  if (record) *record = entry;
  return {};
}

// Unpacks into a local pointer first and releases out only after success, so out keeps its old
// content on failure. The digest is the one stored in the entry's header, not one computed from
// the bytes, and its buffer must have room for the whole field.
ErrorCode DecompressManager::extractFile(const char* alias, FileData& out, uint8_t* digest) {
  EntryRecord record;
  int64_t size = 0;
  char* data = nullptr;
  if (ErrorCode e = decompressFile(alias, size, data, &record)) return e;
  out.release();
  out.data = data;
  out.size = size;
  if (digest) std::memcpy(digest, record.header.md5, sizeof record.header.md5);
  return {};
}

// Streams the content instead of holding it whole. A failure can come after the sink has already
// received part of the output, so the caller must be ready to discard it.
ErrorCode DecompressManager::extractTo(const char* alias, ByteSink& sink, uint8_t* digest) {
  if (!alias || !*alias) return ErrorCode::failure(kExtractToWhere, 2, "Empty alias for decompressing file!");
  int32_t index;
  PayloadSection* section = sectionOf(alias, index);
  if (!section)
    return ErrorCode::failure(kExtractToWhere, -7,
                              "Could not find requested alias in compressed binary (%s)!", alias);
  EntryRecord record;
  if (ErrorCode e = extractTo(*section, index, sink, &record)) return e;
  if (digest) std::memcpy(digest, record.header.md5, sizeof record.header.md5);
  return {};
}

ErrorCode DecompressManager::extractTo(PayloadSection& section, int32_t index, ByteSink& sink,
                                       EntryRecord* record) {
  if (ErrorCode e = checkIndex(section, index)) return e;
  const EntryRecord& entry = section.entries[index];
  if (!section.solid) {
    int64_t produced = 0;
    if (ErrorCode e = inflateEntry(section, entry, sink, produced)) return e;
  } else {
    // A 600 KiB entry uses a 256 KiB block in steps of 256, 256 and 88 KiB, while a small entry
    // gets a block of just its own size.
    const int64_t blockSize = std::max<int64_t>(1, std::min(kCopyBlock, entry.header.unpackedSize));
    auto* block = static_cast<uint8_t*>(ZUtils::heapAlloc(static_cast<uint64_t>(blockSize)));
    if (!block)
      return ErrorCode::failure(
          kFileWhere, -5, "Failed to allocate memory for the decompressed file (size: %lld, message: %s)",
          static_cast<long long>(blockSize), "out of memory");
    int64_t at = entry.offset + payload::kEntryHeaderSize;
    ErrorCode e;
    // Testing e ends the loop after a failed write. That error is returned as the sink gave it,
    // while a read error is wrapped with -3.
    for (int64_t left = entry.header.unpackedSize; left > 0 && !e;) {
      int64_t n = std::min(left, blockSize);
      if (ErrorCode read = section.data->readAt(at, block, n)) {
        e = ErrorCode::wrapped(read, kFileWhere, -3, "Error in stream reading: %d", read.code());
        break;
      }
      e = sink.write(block, n);
      at += n;
      left -= n;
    }
    // Both ways out of the loop pass here, so the block is freed before the error is returned.
    ZUtils::heapFree(block);
    if (e) return e;
  }
  if (record) *record = entry;
  return {};
}

int32_t DecompressManager::findInstallation(const char* alias) const {
  // The blob is tested as well as the flag, because loading an empty list succeeds without one.
  if (!alias || !(state_ & kInstallationsLoaded) || !installationsBlob_) return -1;
  const size_t length = std::strlen(alias);
  for (int32_t k = 0; k < installations.count(); ++k) {
    const char* own = installations[k].header.alias;
    // The alias field may be filled to its last byte with no terminator, so its length is measured
    // within the field. Comparing lengths first keeps "ab" from matching "abc". If two records
    // share an alias, the first one is returned.
    if (length <= sizeof installations[k].header.alias &&
        strnlen(own, sizeof installations[k].header.alias) == length && std::memcmp(own, alias, length) == 0)
      return k;
  }
  return -1;
}

bool DecompressManager::hasInstallation(const char* alias) const {
  return findInstallation(alias) >= 0;
}

ErrorCode DecompressManager::extractInstallationFile(const char* alias, int64_t& size, const uint8_t*& data,
                                                     InstallationRecord& record) const {
  if (!alias || !*alias)
    return ErrorCode::failure("DecompressManager::extractInstallationFile", 2,
                              "Empty alias for extracting file!");
  int32_t k = findInstallation(alias);
  if (k < 0)
    return ErrorCode::failure("DecompressManager::extractInstallationFile", -7,
                              "Could not find requested installation alias (%s)!", alias);
  record = installations[k];
  size = record.header.size;
  // This points into the manager's own blob and isn't a copy. It becomes invalid once the manager
  // is closed, is initialised with a new path or is destroyed, and the caller must not free it.
  data = installationsBlob_ + record.dataOffset;
  return {};
}

int64_t DecompressManager::nestedOffset(const InstallationRecord& record) const {
  // Record offsets count from the start of the blob, which follows the installations header in the
  // file. With a payload at 1000, an installations offset of 500 and a data offset of 40, the
  // result is 1540 plus the size of that header.
  return offset_ + header_.installationsOffset + payload::kInstallationsHeaderSize + record.dataOffset;
}
