#pragma once
#include <functional>
#include <string>

namespace zedx {
class TesmorCore;
struct CoreSettings;
}  // namespace zedx

// coretool render --builtin NAME|FILE.zescene --frames N --width W --height H --png FILE
//   [--plugins DIR] [--set PROPERTY=VALUE]... [--stats] [--mean]
// renders a built-in scene, or a scene file through the scene importer with the built-in
// default document's settings and the scene's own, and saves the shown image.

// True when the arguments ask for a render through the core (not the entry-1 split).
bool isCoreRender(int argc, char** argv);
int runCoreRender(int argc, char** argv);

// Makes a core of W x H on every adapter, lets `configure` (may be empty) change the
// settings, loads the built-in scene as an empty file of its name in a temporary folder
// and returns what `use` returns; 2 for an unknown scene or a refused setting, 1 when
// there is no device or the load fails.
int withBuiltinCore(const std::string& builtin, int width, int height,
                    const std::function<bool(zedx::CoreSettings&)>& configure,
                    const std::function<int(zedx::TesmorCore&)>& use);
