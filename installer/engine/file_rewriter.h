// The two records of a file modification. FileRewriter rewrites one file from a
// temporary file that replaces it; ModificationSource holds the parsed blocks of a
// modification source file. Both release everything they hold when destroyed.
#pragma once

#include <cstdio>

#include "system/zutils/table.h"

class Installer;
class TextList;

class FileRewriter {
 public:
  // Opens the file for reading and a temporary file of the installer for writing;
  // commit puts the new content in the file's place. A rewriter destroyed without a
  // commit leaves the file exactly as it was.
  FileRewriter(Installer& installer, const char* path);
  // Closes both and replaces the file by the temporary one; false when that failed
  // (the file is then unchanged).
  bool commit();
  ~FileRewriter();
  FileRewriter(const FileRewriter&) = delete;
  FileRewriter& operator=(const FileRewriter&) = delete;

  bool isOpen() const { return input != nullptr && output != nullptr; }

  char path[1560] = {};
  char copyPath[1024] = {};
  bool copied = false;  // the temporary file was created
  FILE* input = nullptr;
  FILE* output = nullptr;
  ZE::Table<char*> lines{100};
};

class ModificationSource {
 public:
  ModificationSource() = default;
  ~ModificationSource();
  ModificationSource(const ModificationSource&) = delete;
  ModificationSource& operator=(const ModificationSource&) = delete;

  // One anchor and one insertion per block.
  ZE::Table<TextList*> anchors{16};
  ZE::Table<TextList*> insertions{16};
  FILE* file = nullptr;
};
