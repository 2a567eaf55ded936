#pragma once

// A stable text form of a descriptor library's types, for diffing the library
// against the tables it was generated from:
//   type NAME ID INTERFACES COUNT
//     INDEX NAME KIND COUNT DEFAULT DESCRIPTION HINTS
//     alias NAME ALIAS
// Kinds are the table words (texture_float, transform(1), plugin(EXT_BRDF), ...),
// counts one, list, a number, or - for outputs; defaults none when there is none;
// texts quoted with \\, \" and control characters escaped, null when absent.

#include <string>
#include <vector>

#include "zeth/plugin_ids.h"

class PluginDesc;
class PluginLibDesc;
namespace ZUtils {
class ZethParameterListDesc;
}

// The library's descriptors in the order they registered (enumeration runs newest first).
std::vector<PluginDesc*> descriptorsInRegistrationOrder(PluginLibDesc* lib);

// The name of an interface id: the SDK's, the tables' own, else hexadecimal.
std::string interfaceText(InterfaceID id);

// "type NAME ID INTERFACES COUNT": the interfaces the descriptor answers besides
// EXT_ZETH_PLUGIN, in the order of the interface table, or none.
std::string typeLine(PluginDesc* desc);

// One line per registration, then a line per alias after the parameter it names.
std::string parameterLines(const ZUtils::ZethParameterListDesc& params);

// A quoted, escaped text; null for none.
std::string quotedText(const char* text);

struct DumpTotals {
  int types = 0;
  int parameters = 0;
  int aliases = 0;
};

// The type line and the parameter lines of one descriptor, counted into totals.
std::string printType(PluginDesc* desc, bool withParameters, DumpTotals& totals);
