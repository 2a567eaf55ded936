// The two records of a file modification. FileRewriter rewrites one file from a
// temporary copy of itself; ModificationSource holds the parsed blocks of a
// modification source file. Both release everything they hold when destroyed.
#pragma once

#include <cstdio>

#include "system/zutils/table.h"

class Installer;
class TextList;

class FileRewriter {
 public:
  // Copies the file to a temporary file of the installer and opens the copy for
  // reading and the file for writing. The file is opened (and so emptied) only when
  // its copy was made: a file whose content is saved nowhere is never truncated.
  FileRewriter(Installer& installer, const char* path);
  ~FileRewriter();
  FileRewriter(const FileRewriter&) = delete;
  FileRewriter& operator=(const FileRewriter&) = delete;

  bool isOpen() const { return input != nullptr && output != nullptr; }

  char copyPath[1024] = {};
  bool copied = false;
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
