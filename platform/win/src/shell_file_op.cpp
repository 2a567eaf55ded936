#include "win/shell_file_op.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "win/attributes.h"
#include "win/error.h"
#include "win/file_guard.h"
#include "win/path_map.h"
#include "win/text.h"

namespace win {

namespace fs = std::filesystem;

namespace {

// Shell errors for the failures of a delete: "file not found" and "access denied".
constexpr int kShellNotFound = 0x402;

std::vector<std::string> splitList(const WCHAR* list) {
  std::vector<std::string> items;
  if (!list) return items;
  while (*list) {
    size_t n = wideLength(list);
    items.push_back(utf16ToUtf8(std::u16string_view(list, n)));
    list += n + 1;
  }
  return items;
}

}  // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  if (!op || op->wFunc != FO_DELETE) return static_cast<int>(ERROR_INVALID_PARAMETER);
  op->fAnyOperationsAborted = 0;
  for (const std::string& item : splitList(op->pFrom)) {
    MappedPath m = mapPath(item);
    if (m.error || !m.exists) return kShellNotFound;
    if (m.isRoot) return static_cast<int>(ERROR_ACCESS_DENIED);
    if (DWORD e = checkFileGuards(m.host, FileChange::Delete)) return static_cast<int>(e);
    std::error_code ec;
    // remove_all removes links themselves and never descends through them.
    fs::remove_all(m.host, ec);
    if (ec) return static_cast<int>(win32FromErrno(ec.value()));
    dropAttributes(m.host);
  }
  return 0;
}

}  // namespace win
