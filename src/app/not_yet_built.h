// A command whose part of the application is not built yet says so in the log.
#pragma once

#include "foundation/log.h"

inline void notAvailable(const char* command) {
  logMessage("%s is not available in this build yet", command);
}
