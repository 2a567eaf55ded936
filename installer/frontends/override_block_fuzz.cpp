// The static override block as the packaging step might write it, or a damaged one:
// the reader never reads past the bytes given and a bad block is an error.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frontends/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader is given exactly the region's bytes, as the program gives it its region.
  uint8_t region[CommandLineOverride::kRegionSize] = {};
  if (size) std::memcpy(region, data, size < sizeof region ? size : sizeof region);
  ZE::Table<CommandLineOverrideEntry> table(-1);
  ZUtils::ErrorCode error;
  CommandLineOverride::readOverrides(table, error, region, static_cast<int>(sizeof region));
  if (!error) {
    ParamList params;
    ZE::Table<ZUtils::RefString> words(4);
    words.append(ZUtils::RefString("-auto"));
    words.append(ZUtils::RefString("-quiet=1"));
    params.parse(words);
    ZE::Table<ParamEntry*> implied(-1);
    CommandLineOverride::collectImplications(table, implied, params);
    CommandLineArguments arguments;
    for (ParamEntry* e : implied) {
      arguments.setParam(*e);
      delete e;
    }
  }
  // A short buffer of the raw input as well: strings running off its end.
  ZE::Table<CommandLineOverrideEntry> shortTable(-1);
  CommandLineOverride::readOverrides(shortTable, error, data, static_cast<int>(size));
  return 0;
}
