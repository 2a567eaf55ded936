#pragma once

#include <string>
#include <string_view>

// Path rules of the program on text. `/` is the separator; `\` is read as one too,
// since scenes and documents made on Windows hold such paths. A normalised path
// has single separators, a kept leading double separator, no dot components that
// can be resolved and no trailing separator (a lone `/`, the root, stays).
namespace ZUtils::pathtext {

// Resolves `.` and `..` components of a path that uses `/` only.
std::string collapseDots(std::string_view path);

std::string normalize(std::string_view path);

// True for a leading `/` (absolute here), a leading `\\` (a Windows share) or a
// colon as second character (a Windows drive).
bool isAbsolute(std::string_view path);

std::string join(std::string_view folder, std::string_view path);

// Index of the last separator of a normalised path, npos when there is none.
std::size_t lastSeparator(std::string_view normalized);

}  // namespace ZUtils::pathtext
