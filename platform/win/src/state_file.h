// The layer's own state files under the root (hives, the firewall, attributes, the
// journals, the drive map, ...). They are opened without following a link, so that
// a link planted where a state file belongs can neither be read through nor send a
// write out of the root.
#pragma once

#include <string>
#include <vector>

namespace win {

// The whole file; false when it is missing, unreadable or not a plain file.
bool readStateFile(const std::string& path, std::string& text);
// Replaces the file whole: the text goes to "<path>.new" (made afresh) and is then
// renamed over the file. Held locks make the temporary name private to the writer.
bool replaceStateFile(const std::string& path, const std::string& text);
// Appends to the file, creating it when missing.
bool appendStateFile(const std::string& path, const std::string& text);
// open(2) of a state file with O_NOFOLLOW and O_CLOEXEC added.
int openStateFile(const std::string& path, int flags);
// A folder of state under the root, created when missing; false when something else
// (a link, a file) stands there.
bool ensureStateFolder(const std::string& path);

// The lines of a text, without their line ends (LF or CRLF); no final empty line.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace win
