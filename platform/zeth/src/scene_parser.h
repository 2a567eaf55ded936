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

// Parses the text of one file into the scene; every problem is an error of the
// scene's parse. Throws ParseAborted when memory ran out.
void parseSceneText(ZethScene::Impl& scene, const char* text, size_t length, const zeth::CoreString& path,
                    ProgressCallback* progress);

}  // namespace ZUtils
