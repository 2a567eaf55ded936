// The Direct3D 12 and DXGI interfaces the software device implements, in one include.
#pragma once

#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include "swd/dxgi.h"
