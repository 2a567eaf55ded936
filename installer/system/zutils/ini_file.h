// The installer's own INI reader and writer: the whole file as lines, one entry
// found or changed, every line written back. Bytes are kept as they are (no
// encoding or byte-order-mark handling); files open in text mode.
#pragma once

#include <cstdio>
#include <string>

#include "system/zutils/table.h"

// One owned C string per line, a line being one read of at most 4095 characters
// without its newline (a longer physical line becomes several lines).
class IniLines {
 public:
  IniLines() : lines(100) {}
  ~IniLines() { clear(); }
  IniLines(const IniLines&) = delete;
  IniLines& operator=(const IniLines&) = delete;

  void load(FILE* file);
  void clear();
  void insert(int index, const char* text);
  void remove(int index);
  void replace(int index, const char* text);

  ZE::Table<char*> lines;
};

// The value of a key (section compared exactly), the keys of a section or the
// section names (compared ignoring case) as a zero-separated list; see the .cpp.
int readIniValue(const char* path, const char* section, const char* key, const char* defaultText,
                 char* buffer, int size);
// 1 when the file was written, 0 when the path is null or the file cannot be written.
int writeIniValue(const char* path, const char* section, const char* key, const char* value,
                  const char* beforeKey);

// The value of the entry the writer would change: the first entry of the key
// (compared exactly) under a header of the section (compared ignoring case). False
// when there is none, or the file cannot be read.
bool findIniEntry(const char* path, const char* section, const char* key, std::string& value);

// The same operations on lines already loaded.
int readIniLines(const IniLines& lines, const char* section, const char* key, const char* defaultText,
                 char* buffer, int size);
bool findIniLinesEntry(const IniLines& lines, const char* section, const char* key, std::string& value);
void editIniLines(IniLines& lines, const char* section, const char* key, const char* value,
                  const char* beforeKey);
