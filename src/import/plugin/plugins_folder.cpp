#include "import/plugin/plugins_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

char* programFolder(char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return buffer;
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    std::snprintf(buffer, static_cast<size_t>(capacity), ".");
    return buffer;
  }
  // readlink writes no terminator, which is why one byte of the array was held back from it.
  path[n] = 0;
  // Cuts off the program's name, leaving its folder.
  if (char* slash = std::strrchr(path, '/')) *slash = 0;
  std::snprintf(buffer, static_cast<size_t>(capacity), "%s", path);
  return buffer;
}

char* pluginPatternBesideProgram(char* buffer, int capacity) {
  char folder[4096];
  if (buffer && capacity > 0)
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s/plugins/*.*",
                  programFolder(folder, sizeof folder));
  return buffer;
}

PluginLibDesc* loadPluginsBesideProgram(PluginManager* manager, ZUtils::ProgressCallback* progress) {
  if (!manager) return nullptr;
  char pattern[4200];
  return manager->loadLibraries(pluginPatternBesideProgram(pattern, sizeof pattern), nullptr, progress);
}
