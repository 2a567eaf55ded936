// mkpayload: builds installer payloads from a manifest, lists them and extracts from
// them through the installer's own payload reader.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/byte_sink.h"
#include "engine/decompress_manager.h"
#include "engine/payload_checksum.h"
#include "mkpayload/payload_attach.h"
#include "mkpayload/payload_host.h"
#include "mkpayload/payload_writer.h"

namespace {

// Command-line front end over the payload writer, the attach step and DecompressManager, the
// reader. main matches the command word together with an exact argument count, and whatever
// matches nothing ends at this usage text with status 2. build and attach pass an error string
// along, where empty means success; list and extract first wrap the file in a HostPayload to get
// the Windows path the reader wants. Failures of the work itself give status 1.
const char kUsage[] =
    "usage: mkpayload build MANIFEST OUT\n"
    "       mkpayload list FILE [OFFSET]\n"
    "       mkpayload extract FILE ALIAS OUT [OFFSET]   (OUT - is standard output)\n"
    "       mkpayload attach EXE PAYLOAD OUT [--overrides FILE]\n"
    "         (the setup program: EXE with PAYLOAD appended; FILE holds overrides,\n"
    "          one a line, \"NAME[=VALUE]... => NAME[=VALUE]...\")\n"
    "\n"
    "Manifest lines (fields split at tabs when the line has one, else at spaces;\n"
    "aliases and names are taken byte for byte; '#' starts a comment line):\n"
    "  desc ALIAS NAME SOURCE   an entry of the description section\n"
    "  arch ALIAS NAME SOURCE   an entry of the archive section\n"
    "  dup ALIAS TARGET         an archive entry that stands for the entry TARGET\n"
    "  solid N                  the archive in N zlib stripes (1 to 256; 0 plain)\n"
    "  embed ALIAS PAYLOAD      a nested payload file in the installations block\n"
    "  trailer md5|v2|none      the checksum trailer (default md5)\n"
    "  pad N                    N bytes before the payload\n"
    "SOURCE is a file (relative to the manifest), zeros:N or random:N.\n";

// Lets the reader extract into a stdio stream. The sink does not own the stream: whoever opened it
// closes it, after the last write.
class FileSink : public ByteSink {
 public:
  explicit FileSink(FILE* file) : file_(file) {}
  ZUtils::ErrorCode write(const void* data, int64_t size) override {
    // A short count is an error. Because stdio buffers, a full disk may show up only at fclose,
    // which main therefore checks too.
    if (std::fwrite(data, 1, static_cast<size_t>(size), file_) != static_cast<size_t>(size))
      return ZUtils::ErrorCode::failure("mkpayload", -1, "Failed writing the output file");
    return {};
  }

 private:
  FILE* file_;
};

int failWith(const ZUtils::ErrorCode& e) {
  std::fprintf(stderr, "mkpayload: %s\n", ZUtils::ErrorCode::getText(e).text());
  return 1;
}

std::string hex(const uint8_t* bytes, int n) {
  std::string out;
  // Two digits and the terminator. The zero padding keeps the width fixed: byte 0x0a gives "0a",
  // and a 16-byte digest gives 32 characters.
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

void listSection(const char* title, const PayloadSection& section, const std::string& indent) {
  std::printf("%s%s: %s", indent.c_str(), title, section.solid ? "solid" : "plain");
  if (section.solid) std::printf(", %d stripes", section.stripeCount);
  std::printf(", %d entries\n", section.entries.count());
  for (const EntryRecord& r : section.entries) {
    // For a duplicate the name field holds the entry it stands for, so that is printed in place of
    // a size and digest.
    if (r.header.isDuplicate())
      std::printf("%s  %s\t-> %s\n", indent.c_str(), r.header.alias, r.header.name);
    else
      std::printf("%s  %s\t%s\t%lld\t%s\n", indent.c_str(), r.header.alias, r.header.name,
                  static_cast<long long>(r.header.unpackedSize), hex(r.header.md5, 16).c_str());
  }
}

// Lists the payload at an offset and calls itself for the ones nested in it. Each level opens its
// own reader on the same file at a different offset. Depth starts at 0 and recursion stops at 8,
// so at most nine levels are listed.
int listPayload(const char* windowsPath, long long offset, int depth) {
  // Four spaces a level: a payload at depth 2 is indented by 8.
  const std::string indent(static_cast<size_t>(depth) * 4, ' ');
  DecompressManager reader;
  using DM = DecompressManager;
  if (ZUtils::ErrorCode e =
          reader.init(windowsPath, offset, DM::LoadDescription | DM::LoadArchive | DM::LoadInstallations))
    return failWith(e);
  std::printf("%spayload at %lld\n", indent.c_str(), offset);
  // The state bits tell which sections the reader loaded; one that was not loaded is left out of
  // the listing.
  if (reader.state() & DM::kDescriptionLoaded) listSection("description", reader.description, indent);
  if (reader.state() & DM::kArchiveLoaded) listSection("archive", reader.archive, indent);
  std::printf("%sinstallations: %d\n", indent.c_str(), reader.installations.count());
  // A nested payload that fails turns the result to 1, but the remaining installations are still
  // listed.
  int result = 0;
  for (const InstallationRecord& r : reader.installations) {
    // An alias may fill its whole field with no terminator, so the length is bounded by the field
    // size.
    std::string alias(r.header.alias, strnlen(r.header.alias, sizeof r.header.alias));
    long long nested = reader.nestedOffset(r);
    std::printf("%s  %s\t%lld bytes at %lld\n", indent.c_str(), alias.c_str(),
                static_cast<long long>(r.header.size), nested);
    // Nesting is followed a few levels only, so that a payload cannot hold the tool.
    if (depth < 8 && listPayload(windowsPath, nested, depth + 1) != 0) result = 1;
  }
  return result;
}

// The optional offset sits at a different place for each command, 3 for list and 5 for extract.
// When it is absent the host file is searched, which is why file is the host path and not the
// Windows one.
long long offsetArgument(int argc, char** argv, int at, const std::string& file) {
  return argc > at ? std::atoll(argv[at]) : mkpayload::findPayloadOffset(file);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "build" && argc == 4) {
    mkpayload::PayloadContents contents;
    mkpayload::Layout layout;
    std::string error;
    // The order of the two calls matters: a manifest that fails to parse stops here, before any
    // output is written.
    if (!mkpayload::parseManifest(argv[2], contents, error) ||
        !mkpayload::writePayload(contents, argv[3], layout, error)) {
      std::fprintf(stderr, "mkpayload: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  // The count of 7 is tested before argv[5] is read, so the comparison cannot run past the
  // arguments.
  if (command == "attach" && (argc == 5 || (argc == 7 && std::strcmp(argv[5], "--overrides") == 0))) {
    std::string error;
    std::vector<unsigned char> block;
    if (argc == 7) {
      std::FILE* f = std::fopen(argv[6], "rb");
      std::string text;
      if (f) {
        char chunk[4096];
        // Appends just the n bytes read, so the last, shorter chunk brings in nothing left over
        // from the one before.
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        std::fclose(f);
      } else {
        error = std::string("cannot read ") + argv[6];
      }
      // An unreadable file has already set error, and parsing is skipped. Parsing and building
      // report into the same string.
      if (error.empty()) block = mkpayload::buildOverrideBlock(mkpayload::parseOverrides(text, error), error);
    }
    // A null block means that no --overrides was given, as distinct from a block built from a
    // file. Nothing is attached once an earlier step has failed.
    if (error.empty()) error = mkpayload::attachPayload(argv[2], argv[3], argv[4], argc == 7 ? &block : nullptr);
    if (!error.empty()) {
      std::fprintf(stderr, "mkpayload: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if ((command == "list" && (argc == 3 || argc == 4)) || (command == "extract" && (argc == 5 || argc == 6))) {
    // host stays in scope to the end of both commands, which keep using its path.
    mkpayload::HostPayload host(argv[2]);
    if (host.windowsPath().empty()) {
      std::fprintf(stderr, "mkpayload: cannot read %s\n", argv[2]);
      return 1;
    }
    if (command == "list") {
      int result = listPayload(host.windowsPath().c_str(), offsetArgument(argc, argv, 3, argv[2]), 0);
      // The checksum is reported for information: the exit status comes from the listing alone.
      std::printf("checksum: %s\n",
                  verifyPayloadChecksum(host.windowsPath().c_str()) ? "verified" : "not verified");
      return result;
    }
    // The reader is opened before the output, so a payload that cannot be read leaves an existing
    // OUT file untouched. Nested installations are not loaded here.
    DecompressManager reader;
    if (ZUtils::ErrorCode e =
            reader.init(host.windowsPath().c_str(), offsetArgument(argc, argv, 5, argv[2]),
                        DecompressManager::LoadDescription | DecompressManager::LoadArchive))
      return failWith(e);
    const bool toStdout = std::strcmp(argv[4], "-") == 0;
    FILE* out = toStdout ? stdout : std::fopen(argv[4], "wb");
    if (!out) {
      std::fprintf(stderr, "mkpayload: cannot write %s\n", argv[4]);
      return 1;
    }
    FileSink sink(out);
    ZUtils::ErrorCode e = reader.extractTo(argv[3], sink, nullptr);
    // fclose comes before the test of e, so the file is closed even after a failed extraction, and
    // the earlier error is then the one reported. Standard output is left open.
    if (!toStdout && std::fclose(out) != 0 && !e)
      e = ZUtils::ErrorCode::failure("mkpayload", -1, "Failed writing");
    return e ? failWith(e) : 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
