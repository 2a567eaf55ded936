#pragma once
// Direct3D names and adapter descriptions are wide (wchar_t) texts; the program's texts
// are UTF-8. Both directions go through the foundation's UTF-16 converter.

#include <string>

namespace zedx {

std::wstring toWideText(const char* utf8);
// Writes the UTF-8 form into a buffer of `capacity` bytes, cut at a whole character and
// always terminated; answers the bytes written without the terminator.
int toUtf8Text(const wchar_t* text, char* buffer, int capacity);

}  // namespace zedx
