#pragma once
// The Windows layer's events, waits and system messages, for files that also include
// the Direct3D headers: their COM stubs define MAX_PATH, which the layer declares as a
// constant of its own.

#include <swd/d3d12.h>

#undef MAX_PATH
#include "win/error.h"
#include "win/event.h"
#include "win/wait.h"
