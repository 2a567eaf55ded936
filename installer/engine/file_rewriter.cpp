#include "engine/file_rewriter.h"

#include "engine/cleanup_list.h"
#include "engine/installer.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/wide_text.h"
#include "win/crt.h"

FileRewriter::FileRewriter(Installer& installer, const char* path) {
  if (!path || installer.getTempFileName(copyPath, sizeof copyPath) != 0) {
    copyPath[0] = 0;
    return;
  }
  copied = installer.copyFileContents(path, copyPath);
  input = ZUtils::fopenUtf8(copyPath, "r");
  if (copied) output = ZUtils::fopenUtf8(path, "w");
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
