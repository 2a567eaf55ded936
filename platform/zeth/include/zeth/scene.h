#pragma once

// A scene of plug-in instances parsed from .zescene files. Instances are created
// through the program's plug-in manager; the scene keeps them by name and id and
// knows which instances reference which, so that deleting one touches only its
// neighbours. Nothing is thrown out of the scene: running out of memory ends a
// parse with an "out of memory" error and makes other operations answer 0 or null.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zeth/core_allocator.h"
#include "zeth/error_code.h"
#include "zeth/export.h"
#include "zeth/parameters.h"
#include "zeth/plugin.h"
#include "zeth/plugin_manager.h"

namespace ZUtils {

class ProgressCallback;

// One parse error: "<path>:<line>: <message>" is its text.
struct ZethParseError {
  zeth::CoreString path;
  int line = 0;
  zeth::CoreString message;
  // Its place in reading order: the stretch of text (a new one begins at every
  // include and at every return from one), whether that is an included file's,
  // and the top file's line it was read at.
  int segment = 0;
  bool included = false;
  int topLine = 0;
  zeth::CoreString text() const;
};

class ZETH_API ZethScene {
 public:
  enum Mode { modeLiveLink = 0, modeParsing = 2 };
  // Errors kept of one parse; the rest are counted in a last line.
  static constexpr int kMaxKeptErrors = 100;

  ZethScene(PluginManager* manager, void* parser, int mode);
  ZethScene(const ZethScene&) = delete;
  ZethScene& operator=(const ZethScene&) = delete;

  // Sets one parameter of an instance from a value of length bytes in the layout
  // of the kind: a 32-bit int, a float, a Vector ..., a NUL-terminated string, or
  // for a plug-in reference a 32-bit word that must be 0 followed by the 64-bit id
  // of an instance of this scene. Answers 1 when it was stored, else 0 and nothing
  // changes.
  int indirectParamValueChange(uint64_t id, const char* name, const void* value, int length,
                               ZethParameterType kind);

  virtual ~ZethScene();
  virtual PluginManager* getPluginManager();
  // The first error of the latest parse in reading order, without its location,
  // null when it had none; line (when given) receives its line. An error of an
  // included file is given at the top file's include line and its message starts
  // "<included path>:<line>: ".
  virtual const char* getLastError(int* line);
  // Parses a file and appends its instances; answers the number of errors (0 when
  // clean). error (when given) receives null, or one record: where
  // "ZethScene::parseFile", code 1, "<n> error(s); first at <path>:<line>: <message>".
  // progress (when given) hears the total and progress in KiB of the file. The
  // scene keeps whatever parsed.
  virtual int parseFile(ErrorCode* error, const char* path, ProgressCallback* progress, int flags,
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

  // Parses text as if it were the file at path (includes resolve against its
  // folder); as parseFile, with where "ZethScene::parseText".
  int parseText(const char* text, size_t length, const char* path, ErrorCode* error = nullptr,
                ProgressCallback* progress = nullptr);
  // Parses the file open on descriptor, known by path, for a file named from
  // outside: its includes are taken only when they are regular .zescene files at
  // or below its folder, reached without links (name and place are checked before
  // anything is opened); any other is an error line and skipped. As parseFile,
  // with where "ZethScene::parseDescriptor"; the descriptor stays open.
  int parseDescriptor(int descriptor, const char* path, ErrorCode* error = nullptr,
                      ProgressCallback* progress = nullptr);
  // The latest parse's errors in reading order: at most kMaxKeptErrors, then one
  // "too many errors, <n> in all" line when there were more.
  const std::vector<ZethParseError>& errors() const;
  // How many errors the latest parse had in all.
  int errorCount() const;
  int instanceCount() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace ZUtils
