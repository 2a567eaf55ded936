/*
 * Splits a pattern at its last slash, reads the folder before it and keeps the matching names as
 * heap copies in a growing array that next() walks with a cursor. A folder that cannot be opened
 * leaves the list empty.
 */
#include "foundation/file_list.h"

#include <dirent.h>
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ZUtils {

namespace {

int compareNames(const void* a, const void* b) {
  const unsigned char* x = *static_cast<const unsigned char* const*>(a);
  const unsigned char* y = *static_cast<const unsigned char* const*>(b);
  // Null pointers sort before names: null against a name gives 0 - 1 = -1.
  if (!x || !y) return (x != nullptr) - (y != nullptr);
  return std::strcmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y));
}

}  // namespace

FileList::FileList(const char* pattern) {
  if (!pattern || !*pattern) return;
  std::string text(pattern);
  std::size_t slash = text.find_last_of("/\\");
  std::string prefix = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
  std::string wildcard = slash == std::string::npos ? text : text.substr(slash + 1);
  if (wildcard == "*.*") wildcard = "*";
  // Only this copy gets forward slashes; the stored names keep the prefix as written, so
  // "a\b\*.png" opens "a/b/" but lists "a\b\x.png".
  std::string folder = prefix.empty() ? std::string(".") : prefix;
  for (char& c : folder)
    if (c == '\\') c = '/';

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strncmp(name, "..", 2) == 0) continue;
    if (::fnmatch(wildcard.c_str(), name, 0) != 0) continue;
    // Running out of memory ends the scan early and keeps the names gathered so far.
    if (!add((prefix + name).c_str())) break;
  }
  ::closedir(dir);
}

FileList::~FileList() {
  clear();
}

bool FileList::add(const char* name) {
  if (count_ == capacity_) {
    // The array grows by 100 pointers at a time; a failed realloc leaves the old array, still
    // owned by names_.
    int32_t capacity = capacity_ + 100;
    void* grown = std::realloc(names_, sizeof(char*) * capacity);
    if (!grown) return false;
    names_ = static_cast<char**>(grown);
    capacity_ = capacity;
  }
  char* copy = strdup(name);
  if (!copy) return false;
  names_[count_++] = copy;
  return true;
}

const char* FileList::next() {
  return cursor_ < count_ ? names_[cursor_++] : nullptr;
}

void FileList::sort() {
  if (count_ > 1) std::qsort(names_, static_cast<std::size_t>(count_), sizeof(char*), compareNames);
}

void FileList::clear() {
  for (int32_t i = 0; i < count_; ++i) std::free(names_[i]);
  std::free(names_);
  names_ = nullptr;
  count_ = capacity_ = cursor_ = 0;
}

}  // namespace ZUtils
