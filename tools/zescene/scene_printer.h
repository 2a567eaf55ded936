#pragma once

// Prints the instances of a parsed scene and the values each one carries, in the
// .zescene syntax, so that the text parses back into the same scene.

#include <string>

namespace ZUtils {
class ZethScene;
}

std::string printScene(ZUtils::ZethScene& scene);
