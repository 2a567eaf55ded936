/*
 * Stamps the status record with when this file was compiled.
 */
#include "session/server_status_record.h"

#include <cstdio>

namespace farmlink {

void formatBuildDate(char (&out)[50]) {
  std::snprintf(out, sizeof out, "%s %s", __DATE__, __TIME__);
}

}  // namespace farmlink
