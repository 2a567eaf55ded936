// The device's messages, to the sink the host registers (standard error by default).
#pragma once

#include <swd/d3d12.h>

namespace swd {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace swd
