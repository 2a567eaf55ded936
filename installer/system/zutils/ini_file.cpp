/*
 * Reads and edits INI text as a list of owned lines. Each pass classifies the lines as it goes and
 * remembers the current section, so nothing but the lines themselves is stored. A write loads the
 * file, edits the list in memory and writes all lines back. Keys are compared exactly throughout,
 * but sections are not treated alike: reading a single value needs the exact name, while key
 * lists, entry lookup and edits ignore letter case.
 */
#include "system/zutils/ini_file.h"

#include <cstring>
#include <string>

#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/text_utils.h"

namespace {

// The caller owns the copy and must release it with heapFree.
char* copyLine(const char* text) {
  size_t len = std::strlen(text);
  auto* out = static_cast<char*>(ZUtils::heapAlloc(len + 1));
  if (!out) throw ZUtils::ExceptionMsg("[IniLines] Could not allocate memory");
  std::memcpy(out, text, len + 1);
  return out;
}

enum class Kind { Comment, Header, Entry, Other };

// The kind of a line, with the section name or the key as a span of it.
Kind classify(const char* line, const char*& name, size_t& length) {
  // The name points into the line itself, so it is valid only as long as that line is neither
  // replaced nor removed.
  if (line[0] == ';') return Kind::Comment;
  if (line[0] == '[') {
    const char* close = std::strchr(line + 1, ']');
    if (!close) return Kind::Other;
    name = line + 1;
    length = static_cast<size_t>(close - line - 1);
    return Kind::Header;
  }
  const char* eq = std::strchr(line, '=');
  if (!eq) return Kind::Other;
  name = line;
  length = static_cast<size_t>(eq - line);
  return Kind::Entry;
}

bool spanEquals(const char* span, size_t length, const char* text) {
  return std::strlen(text) == length && std::memcmp(span, text, length) == 0;
}

// Folds only the letters A to Z, whatever the locale; other bytes must be equal.
bool spanEqualsNoCase(const char* span, size_t length, const char* text) {
  if (std::strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char a = span[i], b = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// Writes names one after another, each followed by a zero byte.
struct ListWriter {
  char* buffer;
  int size;
  int pos = 0;
  int count = 0;
  // Two bytes are held back, one for the zero after this name and one for the zero that ends the
  // list. With size 9, "General" fits exactly: room is 7 and pos becomes 8, so the next name is
  // skipped. With size 6 it would be cut to "Gene".
  void add(const char* name, size_t length) {
    if (size - pos < 2) return;
    size_t room = static_cast<size_t>(size - pos - 2);
    size_t n = length < room ? length : room;
    std::memcpy(buffer + pos, name, n);
    buffer[pos + static_cast<int>(n)] = 0;
    pos += static_cast<int>(n) + 1;
    count += static_cast<int>(n) + 1;
  }
};

}  // namespace

void IniLines::load(FILE* file) {
  clear();
  if (!file) return;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    size_t len = std::strlen(line);
    // The last line of a file may lack a newline and is then kept whole. The length test covers a
    // line that begins with a zero byte.
    if (len > 0 && line[len - 1] == '\n') line[len - 1] = 0;
    lines.append(copyLine(line));
  }
}

void IniLines::clear() {
  for (char* line : lines) ZUtils::heapFree(line);
  lines.freeItems();
}

void IniLines::insert(int index, const char* text) {
  lines.insertAt(index, copyLine(text));
}

void IniLines::remove(int index) {
  ZUtils::heapFree(lines[index]);
  lines.removeAt(index);
}

void IniLines::replace(int index, const char* text) {
  // Copying first allows text to point into the old line, and keeps that line if the allocation
  // fails.
  char* fresh = copyLine(text);
  ZUtils::heapFree(lines[index]);
  lines[index] = fresh;
}

// A null section lists the section names, a null key lists the keys of each matching block, and
// with both given the first exact match is read. For lists the result counts each name with its
// zero, but not the final zero.
int readIniLines(const IniLines& ini, const char* section, const char* key, const char* defaultText,
                 char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  ListWriter list{buffer, size};
  // Entries above the first header belong to no section; without this flag an empty section name
  // would match them.
  bool haveHeader = false;
  const char* current = "";
  size_t currentLength = 0;
  bool listing = !section || !key;
  bool found = false;
  int count = 0;
  for (const char* line : ini.lines) {
    const char* name = nullptr;
    size_t length = 0;
    Kind kind = classify(line, name, length);
    if (kind == Kind::Header) {
      haveHeader = true;
      current = name;
      currentLength = length;
      if (!section) list.add(name, length);
    } else if (kind == Kind::Entry && section && haveHeader) {
      if (!key) {
        if (spanEqualsNoCase(current, currentLength, section)) list.add(name, length);
      } else if (spanEquals(current, currentLength, section) && spanEquals(name, length, key)) {
        // Skips the equals sign and takes the rest of the line, so "a=b=c" gives "b=c".
        count = ZUtils::RefString::copyBounded(buffer, name + length + 1, size);
        found = true;
        break;
      }
    }
  }
  if (listing) {
    buffer[list.pos < size ? list.pos : size - 1] = 0;
    return list.count;
  }
  // The default stands in for a missing entry only; "k=" counts as found and gives an empty value.
  if (!found && defaultText) {
    count = ZUtils::RefString::copyBounded(buffer, defaultText, size);
    found = true;
  }
  if (!found) {
    buffer[0] = 0;
    if (size > 1) buffer[1] = 0;
    return 0;
  }
  if (count < size) buffer[count] = 0;  // a list-style final zero
  return count;
}

int readIniValue(const char* path, const char* section, const char* key, const char* defaultText,
                 char* buffer, int size) {
  if (!path || !buffer) return 0;
  FILE* file = ZUtils::fopenUtf8(path, "r");
  // A file that cannot be opened gives 0 without using the default or touching the buffer.
  if (!file) return 0;
  IniLines ini;
  ini.load(file);
  std::fclose(file);
  return readIniLines(ini, section, key, defaultText, buffer, size);
}

// On failure value keeps its old content. The search goes on through later blocks of the same
// section.
bool findIniLinesEntry(const IniLines& ini, const char* section, const char* key, std::string& value) {
  if (!section || !key) return false;
  bool inTarget = false;
  for (const char* line : ini.lines) {
    const char* name = nullptr;
    size_t length = 0;
    Kind kind = classify(line, name, length);
    if (kind == Kind::Header) {
      inTarget = spanEqualsNoCase(name, length, section);
    } else if (kind == Kind::Entry && inTarget && spanEquals(name, length, key)) {
      value.assign(name + length + 1);
      return true;
    }
  }
  return false;
}

bool findIniEntry(const char* path, const char* section, const char* key, std::string& value) {
  if (!path) return false;
  FILE* file = ZUtils::fopenUtf8(path, "r");
  if (!file) return false;
  IniLines ini;
  ini.load(file);
  std::fclose(file);
  return findIniLinesEntry(ini, section, key, value);
}

// A null key removes the headers and entries of every matching block but leaves comments and other
// lines. A null value removes the key. Otherwise the entry is replaced, or added where it is
// missing.
void editIniLines(IniLines& ini, const char* section, const char* key, const char* value,
                  const char* beforeKey) {
  if (!section) return;
  // An empty before-key names no entry: a replaced key keeps its place.
  if (beforeKey && !*beforeKey) beforeKey = nullptr;
  std::string entry = key && value ? std::string(key) + "=" + value : std::string();
  bool haveHeader = false;
  bool inTarget = false;
  std::string lastSection;
  int after = -1;   // a new entry belongs after this line
  int before = -1;  // or before the entry of the before-key
  int i = 0;
  while (i < ini.lines.count()) {
    const char* line = ini.lines[i];
    const char* name = nullptr;
    size_t length = 0;
    Kind kind = classify(line, name, length);
    if (kind == Kind::Header) {
      bool wasTarget = inTarget;
      // The next header ends the target block, so the key is added to the first matching block
      // even if a later one holds it. For "[S]", "a=1", "b=2", a blank line and "[T]", after is 2
      // and the entry goes in at 3, above the blank line.
      if (wasTarget && key && value) {
        ini.insert(before >= 0 ? before : after + 1, entry.c_str());
        return;
      }
      haveHeader = true;
      lastSection.assign(name, length);
      inTarget = spanEqualsNoCase(name, length, section);
      if (inTarget && !key) {
        // The following line has moved to index i, so the loop continues without advancing.
        ini.remove(i);
        continue;
      }
      if (inTarget) after = i;
    } else if (kind == Kind::Entry && inTarget && haveHeader) {
      if (!key) {
        ini.remove(i);
        continue;
      }
      if (spanEquals(name, length, key)) {
        if (!beforeKey) {
          if (value)
            ini.replace(i, entry.c_str());
          else
            ini.remove(i);
          return;
        }
        // The new entry is not inserted yet, because the before-key may still follow; that happens
        // when the block ends. Further entries of the key in the block are removed as well.
        // Indexes in before and after are smaller than i, so the removal does not shift them.
        ini.remove(i);  // the entry moves in front of the before-key
        continue;
      }
      after = i;
      if (beforeKey && spanEquals(name, length, beforeKey)) before = i;
    }
    ++i;
  }
  if (!key || !value) return;
  // Compared exactly here: a last section that differs only in case gets a second header.
  if (lastSection != section) ini.insert(ini.lines.count(), ("[" + std::string(section) + "]").c_str());
  // No header followed the target block. Without a before-key the entry becomes the last line,
  // below any trailing blank lines.
  if (before >= 0 && before < ini.lines.count())
    ini.insert(before, entry.c_str());
  else
    ini.insert(ini.lines.count(), entry.c_str());
}

int writeIniValue(const char* path, const char* section, const char* key, const char* value,
                  const char* beforeKey) {
  if (!path) return 0;
  IniLines ini;
  // A file that cannot be opened for reading counts as empty, which is how a new file gets
  // created.
  if (FILE* in = ZUtils::fopenUtf8(path, "r")) {
    ini.load(in);
    std::fclose(in);
  }
  editIniLines(ini, section, key, value, beforeKey);
  // Opening for writing empties the file, so its lines must be loaded and the reading handle
  // closed by now.
  FILE* out = ZUtils::fopenUtf8(path, "w");
  if (!out) return 0;
  bool ok = true;
  // ok is tested last so that the remaining lines are still written after one fails.
  for (const char* line : ini.lines) ok = std::fputs(line, out) >= 0 && std::fputc('\n', out) != EOF && ok;
  // Buffered output may fail only on closing, so the result of fclose counts too.
  ok = std::fclose(out) == 0 && ok;
  return ok ? 1 : 0;
}
