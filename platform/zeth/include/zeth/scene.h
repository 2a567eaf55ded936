#pragma once

// A scene of plug-in instances parsed from .zescene files. Instances are created
// through the program's plug-in manager; the scene keeps them by name and id.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zeth/export.h"
#include "zeth/parameters.h"
#include "zeth/plugin.h"
#include "zeth/plugin_manager.h"

namespace ZUtils {

class ZethProgress;

// One parse error: "<path>:<line>: <message>" is its text.
struct ZethParseError {
  std::string path;
  int line = 0;
  std::string message;
  std::string text() const;
};

// What parseFile hands back: the first error of the parse and how many there were.
struct ZethParseResult {
  int errorCount = 0;
  ZethParseError first;
};

class SceneParser;

class ZETH_API ZethScene {
 public:
  enum Mode { modeLiveLink = 0, modeParsing = 2 };

  ZethScene(PluginManager* manager, void* parser, int mode);
  // Sets one parameter of an instance from a plain value of the kind (an int, a
  // float, a Vector ... or a character string); answers 1 when it was stored.
  int indirectParamValueChange(uint64_t id, const char* name, const void* value, ZethParameterType kind);

  virtual ~ZethScene();
  virtual PluginManager* getPluginManager();
  // The first error of the latest parse as "<path>:<line>: <message>", null when it
  // had none; line (when given) receives its line.
  virtual const char* getLastError(int* line);
  // Parses a file and appends its instances; answers the number of errors (0 when
  // clean). The scene keeps whatever parsed.
  virtual int parseFile(ZethParseResult* result, const char* path, ZethProgress* progress, int flags,
                        int reserved);
  virtual void emptyScene();
  virtual int deleteInstance(uint64_t id, int flags);
  virtual int changeInstanceId(uint64_t oldId, uint64_t newId);
  virtual int setReserved(int value);
  virtual Plugin* findInstanceById(uint64_t id);
  virtual Plugin* findInstanceByName(const char* name);
  virtual void clear(int flags, int reserved);
  virtual Plugin* createInstance(PluginID typeId, const char* name, uint64_t id);
  virtual int enumInstances(EnumPluginCallback* callback);

  // Parses text as if it were the file at path (includes resolve against its folder).
  int parseText(const char* text, size_t length, const char* path, ZethParseResult* result = nullptr);
  const std::vector<ZethParseError>& errors() const { return errors_; }
  int instanceCount() const { return static_cast<int>(instances_.size()); }

 private:
  friend class SceneParser;
  Plugin* addInstance(const char* typeName, const char* name);
  void forget(Plugin* plugin);
  void resolveReferences();
  void finishParse(ZethParseResult* result);

  PluginManager* manager_;
  void* parser_;
  int mode_;
  std::vector<Plugin*> instances_;  // creation order
  std::unordered_map<std::string, Plugin*> byName_;
  int includeDepth_ = 0;
  std::vector<std::string> files_;  // files of the current parse, by first use
  std::vector<ZethParseError> errors_;
  std::string lastError_;
  int lastErrorLine_ = 0;
};

}  // namespace ZUtils
