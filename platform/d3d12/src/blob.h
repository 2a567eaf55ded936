// ID3DBlob: serialised root signatures and their error texts.
#pragma once

#include <string>

#include <swd/d3d12.h>

namespace swd {

ID3DBlob* makeBlob(const void* data, size_t size);
ID3DBlob* makeTextBlob(const std::string& text);

}  // namespace swd
