// The state of a simulated Windows without its journals, and a fresh one: what an
// installation and its uninstallation must leave as they found it.
#pragma once

#include <string>

namespace winsim {

// Files, drives, free space, registry, running programs, shortcuts, firewall and the
// file moves waiting for a restart, each section headed "[name]".
std::string stateDump(const std::string& root);

// Creates the root with the layer's shell folders and the temporary folder; false
// when one cannot be made. The root becomes the layer's current one.
bool initRoot(const std::string& root);

}  // namespace winsim
