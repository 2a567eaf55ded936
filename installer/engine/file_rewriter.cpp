/*
 * Builds a file's new content in a temporary file that commit moves over the original, and leaves
 * closing, deleting a leftover temporary file and freeing the lines to the destructor, so that an
 * early return ends in the same cleanup.
 */
#include "engine/file_rewriter.h"

#include "engine/cleanup_list.h"
#include "engine/installer.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/wide_text.h"
#include "win/crt.h"
#include "win/files.h"

FileRewriter::FileRewriter(Installer& installer, const char* file) {
  // An empty copyPath marks that there is no temporary name, so the destructor has nothing to
  // delete.
  if (!file || installer.getTempFileName(copyPath, sizeof copyPath) != 0) {
    copyPath[0] = 0;
    return;
  }
  ZUtils::RefString::copyBounded(path, file, sizeof path);
  input = ZUtils::fopenUtf8(path, "r");
  if (!input) return;
  output = ZUtils::fopenUtf8(copyPath, "w");
  copied = output != nullptr;
}

bool FileRewriter::commit() {
  if (!isOpen()) return false;
  std::fclose(input);
  input = nullptr;
  // Buffered output may reach the disk only at the close, so a failure here must stop the move.
  const bool written = std::fclose(output) == 0;
  output = nullptr;
  if (!written) return false;
  ZUtils::Utf8ToWideText from(copyPath), to(path);
  return win::MoveFileExW(from.wide(), to.wide(), win::MOVEFILE_REPLACE_EXISTING) != 0;
}

FileRewriter::~FileRewriter() {
  if (input) std::fclose(input);
  if (output) std::fclose(output);
  if (copyPath[0] && ZUtils::fileExists(copyPath)) {
    ZUtils::Utf8ToWideText wide(copyPath);
    win::_wremove(wide.wide());
  }
  for (char* line : lines) ZUtils::heapFree(line);
}

ModificationSource::~ModificationSource() {
  if (file) std::fclose(file);
  for (TextList* list : anchors) delete list;
  for (TextList* list : insertions) delete list;
}
