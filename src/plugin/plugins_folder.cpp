/*
 * Formats the pattern of the plug-in folder beside the running program and passes it to the
 * plug-in manager. The text passes through fixed buffers on the stack, and a null buffer or a
 * capacity of zero or less is left unwritten.
 */
#include "plugin/plugins_folder.h"

#include <cstdio>
#include <cstring>

#include "foundation/paths.h"

char* programFolder(char* buffer, int capacity) {
  if (buffer && capacity > 0)
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", ZUtils::getExecutableFolder().c_str());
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
