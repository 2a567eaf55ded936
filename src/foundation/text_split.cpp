/*
 * Splits text in two passes: one scan collects the separator indices and the text's length, then a
 * shared builder cuts the pieces between them. The two split functions differ in the scan alone
 * and return before touching the table when there is nothing to split. The scans append to the
 * index table, so it must start empty for the builder to see one ascending run of cuts.
 */
#include "foundation/text_split.h"

#include <cstring>

namespace ZUtils {

int findCharPositions(const char* text, char separator, IndexTable& positions) {
  if (!text) return 0;
  if (separator != 0) {
    int i = 0;
    for (; text[i]; ++i)
      if (text[i] == separator) positions.append(i);
    return i;
  }
  // A list of terminated strings: record the 0 between two entries.
  int i = 0;
  // The list must end in two zeros. For "a\0bc\0\0" the first round records 1, and the second
  // finds the empty entry after index 4 and returns 4.
  while (true) {
    int end = i + static_cast<int>(std::strlen(text + i));
    if (text[end + 1] == 0) return end;
    positions.append(end);
    i = end + 1;
  }
}

int findAnyCharPositions(const char* text, const char* separators, IndexTable& positions) {
  if (!text) return 0;
  // One bit per byte value: ';' is 59, so word 1, bit 27. Going through unsigned char keeps bytes
  // above 127 from becoming negative indices.
  uint32_t set[8] = {};
  if (separators)
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(separators); *s; ++s)
      set[*s >> 5] |= 1u << (*s & 31);
  int i = 0;
  for (; text[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (set[c >> 5] & (1u << (c & 31))) positions.append(i);
  }
  return i;
}

int buildSplitPieces(const char* text, int length, StringTable& pieces, IndexTable* lengths,
                     const IndexTable& positions, int flags) {
  if (!(flags & kSplitAppend)) {
    pieces.clear();
    if (lengths) lengths->clear();
  }
  int cuts = positions.count();
  // Separators cut the text into at most one piece more than their number.
  pieces.reserve(pieces.count() + cuts + 1);
  if (lengths) lengths->reserve(lengths->count() + cuts + 1);

  bool keepEmpty = flags & kSplitKeepEmpty;
  int appended = 0;
  // Handles the half-open range [begin, end). An empty one is dropped, or kept as a null string
  // with length 0, so pieces and lengths gain entries together.
  auto add = [&](int begin, int end) {
    int n = end - begin;
    if (n <= 0 && !keepEmpty) return;
    RefString piece;
    if (n > 0) piece.assignN(text + begin, n);
    pieces.append(piece);
    if (lengths) lengths->append(n > 0 ? n : 0);
    ++appended;
  };

  // For "a;;b;" the cuts 1, 2 and 4 give [0,1), [2,2), [3,4) and [5,5). Without cuts the whole
  // text is one piece.
  add(0, cuts > 0 ? positions[0] : length);
  for (int k = 0; k + 1 < cuts; ++k) add(positions[k] + 1, positions[k + 1]);
  if (cuts > 0) add(positions[cuts - 1] + 1, length);

  // Walks the whole table, so with kSplitAppend entries from before this call are rewritten too.
  if (keepEmpty && (flags & kSplitEmptyToText)) {
    for (RefString& entry : pieces)
      if (!entry.c_str() || !*entry.c_str()) entry = RefString::fromCString("");
  }
  return appended;
}

int splitString(const char* text, char separator, StringTable& pieces, int flags) {
  if (!text || !*text) return 0;
  IndexTable positions;
  int length = findCharPositions(text, separator, positions);
  return buildSplitPieces(text, length, pieces, nullptr, positions, flags);
}

int splitStringAny(const char* text, const char* separators, StringTable& pieces, int flags) {
  if (!text || !*text || !separators || !*separators) return 0;
  IndexTable positions;
  int length = findAnyCharPositions(text, separators, positions);
  return buildSplitPieces(text, length, pieces, nullptr, positions, flags);
}

}  // namespace ZUtils
