// Swap chains: back buffers presented into the presenter registered for the window.
#pragma once

#include <swd/d3d12.h>

namespace swd {

HRESULT createSwapChain(IUnknown* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc, IUnknown* factory,
                        IDXGISwapChain1** out);

}  // namespace swd
