// Checks that every change of a file passes through before the layer makes it. The
// simulated world adds its reasons to refuse here (a module of a running program,
// an injected fault) without the file calls knowing about them.
#pragma once

#include <string>

#include "win/types.h"

namespace win {

enum class FileChange { Write, Delete, Rename };

// 0 to allow the change, else the Win32 error the call fails with.
using FileGuard = DWORD (*)(const std::string& hostPath, FileChange change);

void addFileGuard(FileGuard guard);
void removeFileGuard(FileGuard guard);
DWORD checkFileGuards(const std::string& hostPath, FileChange change);

}  // namespace win
