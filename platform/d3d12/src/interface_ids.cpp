// The IID_ constants of the Direct3D 12 headers (d3dx12.h and callers name them),
// defined once here so that users of the device link them with it.
#define INITGUID
#include <wsl/winadapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>
