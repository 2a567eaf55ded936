/*
 * Holds the texts of the cleanup lists as heap copies owned by TextList, and sorts them in place
 * by swapping pointers. CleanupList routes additions to one of its four lists and clears its saved
 * flag, which normalize later reads to decide whether sorting is needed.
 */
#include "engine/cleanup_list.h"

#include <cstring>

#include "engine/system_dirs.h"
#include "system/zutils/heap.h"

namespace {

constexpr int32_t kSelectionSortBelow = 10;

int compareSigned(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // The end of a text is tested before the signed comparison: a byte such as 0xC3 is -61, below
    // the terminator's 0, and would otherwise put "a\xC3" before "a".
    if (!*a || !*b) return *a ? 1 : (*b ? -1 : 0);
    signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
    if (x != y) return x < y ? -1 : 1;
  }
}

}  // namespace

void TextList::add(const char* text) {
  if (!text) return;
  size_t length = std::strlen(text) + 1;
  char* copy = static_cast<char*>(ZUtils::heapAlloc(length));
  if (!copy) throw ZUtils::ExceptionMsg("[TextList] Could not allocate memory");
  std::memcpy(copy, text, length);
  try {
    texts_.append(copy);
  } catch (...) {
    // The table has not taken the copy when append throws, so it is freed here.
    ZUtils::heapFree(copy);
    throw;
  }
}

int32_t TextList::indexOf(const char* text) const {
  bool empty = !text || !*text;
  for (int32_t i = 0; i < texts_.count(); ++i) {
    const char* own = texts_[i];
    if (empty ? !own || !*own : own && std::strcmp(own, text) == 0) return i;
  }
  return -1;
}

void TextList::removeAt(int32_t i) {
  if (i < 0 || i >= texts_.count()) return;
  ZUtils::heapFree(texts_[i]);
  texts_.removeAt(i);
}

void TextList::clear() {
  for (char* text : texts_) ZUtils::heapFree(text);
  texts_.clear();
}

void TextList::sort() {
  if (texts_.count() > 1) quickSort(0, texts_.count() - 1);
}

void TextList::quickSort(int32_t low, int32_t high) {
  while (high - low + 1 >= kSelectionSortBelow) {
    // Points at the text, not at its slot, so the swaps below do not change the pivot.
    const char* pivot = texts_[low + (high - low) / 2];
    int32_t i = low, j = high;
    while (i <= j) {
      while (compareSigned(texts_[i], pivot) < 0) ++i;
      while (compareSigned(texts_[j], pivot) > 0) --j;
      if (i <= j) {
        char* kept = texts_[i];
        texts_[i++] = texts_[j];
        texts_[j--] = kept;
      }
    }
    // The smaller side recursively, the larger in this loop.
    if (j - low < high - i) {
      // Recursing into the smaller side keeps the depth within about log2 of the count.
      quickSort(low, j);
      low = i;
    } else {
      quickSort(i, high);
      high = j;
    }
  }
  // Fewer than ten entries remain between low and high; selection sort finishes them.
  for (int32_t i = low; i < high; ++i) {
    int32_t least = i;
    for (int32_t j = i + 1; j <= high; ++j)
      if (compareSigned(texts_[j], texts_[least]) < 0) least = j;
    if (least != i) {
      char* kept = texts_[i];
      texts_[i] = texts_[least];
      texts_[least] = kept;
    }
  }
}

void CleanupList::add(Kind kind, const char* text) {
  if (!text) return;
  lists_[kind].add(text);
  saved = 0;
}

void CleanupList::clear() {
  for (TextList& list : lists_) list.clear();
  saved = 1;
}

ZUtils::RefString cleanupLogPath() {
  ZUtils::RefString folder;
  if (SystemDirsCollection::instance().getDirectory("PROGRAM_FILES_COMMON", folder, 0) || folder.empty())
    return {};
  return ZUtils::RefString::concat(folder, "\\RirevEzora\\zubra_installs_cleanup.log");
}
