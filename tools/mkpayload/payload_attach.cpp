/*
 * Joins an installer program and a payload into one runnable file, holding the whole program in
 * memory. Rules go from text through parseOverrides to buildOverrideBlock, whose bytes
 * attachPayload can copy into the program. attachPayload patches first, appends the payload next
 * and hashes last, because the digest covers the patched bytes from offset 5000 on. The output is
 * opened after the input checks have passed, so a refused input leaves an earlier output file as
 * it was.
 */
#include "mkpayload/payload_attach.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/md5.h"
#include "mkpayload/payload_host.h"

namespace mkpayload {

namespace {

// Distance from the first byte of the region mark to the first byte of the end mark, and so the
// largest block that fits.
constexpr size_t kRegionSize = 4096;
constexpr size_t kSignedStart = 5000;
const char kOffsetField[] = "_BINARYIMAGEOFFSET_";  // with its zero: 20 bytes
const char kRegionMark[] = "_INSTALL_STATIC_CMD_OVERRIDE_";
const char kRegionEnd[] = "_INSTALL_CMD_OVERRIDE_BUFFER_END_";

bool readAll(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The only place of a byte pattern, or npos when it is absent or not unique.
size_t findOnce(const std::vector<unsigned char>& bytes, const void* pattern, size_t n) {
  size_t found = std::string::npos;
  const auto* p = static_cast<const unsigned char*>(pattern);
  for (size_t i = 0; i + n <= bytes.size(); ++i) {
    if (bytes[i] != p[0] || std::memcmp(bytes.data() + i, p, n) != 0) continue;
    if (found != std::string::npos) return std::string::npos;
    found = i;
  }
  return found;
}

void putInt(std::vector<unsigned char>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(uint32_t(v) >> (8 * i)));
}

}  // namespace

std::vector<OverrideRule> parseOverrides(const std::string& text, std::string& error) {
  std::vector<OverrideRule> out;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::istringstream words(line);
    std::string w;
    OverrideRule rule;
    bool implications = false, any = false;
    while (words >> w) {
      // A # counts only at the start of the first word: in "A #x => B" the text #x is a condition.
      if (!any && w[0] == '#') break;
      any = true;
      // The arrow must stand alone between blanks: "A B=1 => C" gives two conditions and one
      // implication, while "A=>C" is a single word and ends in the error below.
      if (w == "=>") {
        if (implications) {
          error = "line " + std::to_string(number) + ": a second =>";
          return {};
        }
        implications = true;
      } else {
        (implications ? rule.implications : rule.conditions).push_back(w);
      }
    }
    if (!any) continue;
    if (!implications) {
      error = "line " + std::to_string(number) + ": no =>";
      return {};
    }
    out.push_back(rule);
  }
  return out;
}

// Lays out the tag, the rule count, then for each rule its two counts and its zero-terminated
// texts. The single rule "A => B" takes 4 + 4 + 8 + 2 + 2 = 20 bytes.
std::vector<unsigned char> buildOverrideBlock(const std::vector<OverrideRule>& overrides, std::string& error) {
  std::vector<unsigned char> block = {'I', 'C', 'O', '1'};
  if (overrides.empty() || overrides.size() > 32) {
    error = "1 to 32 overrides are needed";
    return {};
  }
  putInt(block, static_cast<int32_t>(overrides.size()));
  for (const OverrideRule& o : overrides) {
    if (o.conditions.size() > 32 || o.implications.empty() || o.implications.size() > 32) {
      error = "an override needs 0 to 32 conditions and 1 to 32 implications";
      return {};
    }
    putInt(block, static_cast<int32_t>(o.conditions.size()));
    putInt(block, static_cast<int32_t>(o.implications.size()));
    for (const auto* list : {&o.conditions, &o.implications})
      for (const std::string& s : *list) {
        if (s.empty() || s.find('\0') != std::string::npos) {
          error = "an override text is empty or holds a zero byte";
          return {};
        }
        block.insert(block.end(), s.begin(), s.end());
        block.push_back(0);
      }
  }
  // attachPayload copies the block without measuring it, so this limit is what keeps the copy
  // inside the region.
  if (block.size() > kRegionSize) {
    error = "the overrides take " + std::to_string(block.size()) + " bytes, more than the 4096 of the region";
    return {};
  }
  return block;
}

std::string attachPayload(const std::string& exePath, const std::string& payloadPath, const std::string& outPath,
                          const std::vector<unsigned char>* overrideBlock) {
  std::vector<unsigned char> exe, payload;
  if (!readAll(exePath, exe)) return "cannot read " + exePath;
  if (!readAll(payloadPath, payload)) return "cannot read " + payloadPath;
  size_t field = findOnce(exe, kOffsetField, sizeof kOffsetField);
  if (field == std::string::npos) return exePath + " has no single payload-offset field";
  // Taken before the payload is appended: a program of 100000 bytes and a header 512 bytes into
  // the payload give 100512, stored low byte first as A0 88 01 00.
  const uint64_t offset = exe.size() + static_cast<uint64_t>(findPayloadOffset(payloadPath));
  if (offset > UINT32_MAX) return "the payload would start beyond 4 GiB";
  for (int i = 0; i < 4; ++i) exe[field + i] = static_cast<unsigned char>(offset >> (8 * i));
  if (overrideBlock) {
    size_t region = findOnce(exe, kRegionMark, sizeof kRegionMark - 1);
    if (region == std::string::npos || region + kRegionSize + sizeof kRegionEnd - 1 > exe.size() ||
        std::memcmp(exe.data() + region + kRegionSize, kRegionEnd, sizeof kRegionEnd - 1) != 0)
      return exePath + " has no single static override region";
    // The whole region is cleared, mark included, so a shorter block is followed by zeros up to
    // the end mark.
    std::memset(exe.data() + region, 0, kRegionSize);
    std::memcpy(exe.data() + region, overrideBlock->data(), overrideBlock->size());
  }
  exe.insert(exe.end(), payload.begin(), payload.end());
  if (exe.size() <= kSignedStart) return "the setup program is too small for its checksum";
  Md5 md5;
  md5.update(exe.data() + kSignedStart, exe.size() - kSignedStart);
  uint8_t digest[Md5::kDigestSize];
  md5.final(digest);
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
  out.write("v2sum: ", 7);
  out.write(reinterpret_cast<const char*>(digest), sizeof digest);
  // Closing flushes the stream, so a write that fails late still shows in the test below.
  out.close();
  if (!out) return "cannot write " + outPath;
  ::chmod(outPath.c_str(), 0755);
  return {};
}

}  // namespace mkpayload
