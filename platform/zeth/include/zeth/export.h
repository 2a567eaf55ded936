#pragma once

// Symbols of libzeth that its users may call.
#if defined(__GNUC__)
#define ZETH_API __attribute__((visibility("default")))
#else
#define ZETH_API
#endif
