// The settings layer's one way into rapidjson. A forgotten type test (GetInt on a
// string, a member added to an array) ends the program with the failed condition in
// every build, instead of reading garbage where assertions are compiled out; include
// this header before any rapidjson header.
#pragma once

#if defined(RAPIDJSON_RAPIDJSON_H_)
#error "include settings/json_document.h before any rapidjson header"
#endif

namespace settings {
[[noreturn]] void jsonAssertFailed(const char* condition, const char* file, int line);
}  // namespace settings

#define RAPIDJSON_ASSERT(x) \
  ((x) ? static_cast<void>(0) : ::settings::jsonAssertFailed(#x, __FILE__, __LINE__))

#include <rapidjson/document.h>
