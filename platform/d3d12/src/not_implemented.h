// What unused interface methods answer: E_NOTIMPL, with one log line per method.
#pragma once

#include "log.h"

namespace swd {

HRESULT notImplemented(const char* method);

}  // namespace swd
