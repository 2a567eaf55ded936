#pragma once

#include <cstdint>

#include "foundation/ref_string.h"
#include "foundation/table.h"

// Splitting a terminated text into a table of string pieces.
namespace ZUtils {

enum SplitFlags : int {
  kSplitAppend = 1,      // keep the table's entries (otherwise it is emptied first)
  kSplitKeepEmpty = 2,   // keep empty pieces, as null strings
  kSplitEmptyToText = 4  // with kSplitKeepEmpty: every null or empty entry becomes ""
};

using StringTable = ZE::Table<RefString>;
using IndexTable = ZE::Table<int32_t>;

// Both return the number of pieces appended; a null or empty text (or set) gives 0
// and leaves the table as it was. Separator 0 reads the text as a list of
// terminated strings ended by an empty one.
int splitString(const char* text, char separator, StringTable& pieces, int flags);
int splitStringAny(const char* text, const char* separators, StringTable& pieces, int flags);

// Append the indices of the separators and return the text's length.
int findCharPositions(const char* text, char separator, IndexTable& positions);
int findAnyCharPositions(const char* text, const char* separators, IndexTable& positions);

// Cuts text[0, length) at the given positions; lengths, when given, receives the
// length of every piece appended.
int buildSplitPieces(const char* text, int length, StringTable& pieces, IndexTable* lengths,
                     const IndexTable& positions, int flags);

}  // namespace ZUtils
