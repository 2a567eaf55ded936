#pragma once

#include <cstddef>
#include <string_view>

#include "foundation/error_code.h"
#include "renderer/lights/ies_profile.h"

namespace ZUtils {

// Bounds on what a file may ask the reader to allocate.
constexpr int kMaxIESAngles = 16384;
constexpr int kMaxIESCandelaValues = 1 << 22;
constexpr size_t kMaxIESFileSize = size_t{256} << 20;

// Read position in the text of an IES file.
struct IESTextCursor {
  std::string_view text;
  size_t position = 0;

  bool atEnd() const { return position >= text.size(); }
};

// Reads one line of at most 511 characters into a 512-byte buffer, line feed
// included. A carriage return followed by anything but a line feed also ends
// the line, so files with carriage-return line ends read line by line. Answers
// false when nothing was left to read.
bool readIESLine(char* buffer, IESTextCursor& cursor);

// Reads an LM-63 profile from the text of a file; `name` (the path) appears in
// the messages. Numbers are read with "." as decimal point whatever the
// process's locale. Null on success, else one record with code -1 and no
// operation name (two when the lumens could not be integrated); the profile then
// keeps what was read so far. Without integrateMissingLumens a file without
// lumens keeps its own value (for callers that sample the profile themselves and
// do not need the flux).
ErrorCode parseIESText(IESProfile& profile, std::string_view text, const char* name,
                       bool integrateMissingLumens = true);

// The same for a file on disk; anything but a regular file is refused at once.
ErrorCode parseIESPath(IESProfile& profile, const char* path, bool integrateMissingLumens = true);

// The reader as the profile cache calls it.
ErrorCode parseIESFile(IESProfile& profile, const char* path);

}  // namespace ZUtils
