#pragma once

// The .zescene reader: one parser per file, an include running a nested one.

#include <cstddef>

#include "scene_impl.h"

namespace ZUtils {

class ProgressCallback;

// Thrown out of a parse that ran out of memory, after the error was recorded.
struct ParseAborted {};

// Reads a whole regular file (a device or a pipe named by an include could never
// end); false when it cannot. Throws std::bad_alloc.
bool readSceneFile(const zeth::CoreString& path, zeth::CoreString* text);
// The same from an open descriptor (it stays open).
bool readSceneDescriptor(int descriptor, zeth::CoreString* text);
// Opens a file below folder (which ends in a separator) by its relative path,
// each folder on the way and the file itself without following a link and
// without waiting on a FIFO: the descriptor of a regular file, else -1.
int openBelowWithoutLinks(const zeth::CoreString& folder, const zeth::CoreString& relative);

// Parses the text of one file into the scene; every problem is an error of the
// scene's parse. Throws ParseAborted when memory ran out.
void parseSceneText(ZethScene::Impl& scene, const char* text, size_t length, const zeth::CoreString& path,
                    ProgressCallback* progress);

}  // namespace ZUtils
