// Where names and paths from a payload or an install description meet the file
// system. A name joined under a target (a payload entry's file name, a shortcut's
// name, a wildcard pattern) must be a plain relative name; a path the description
// gives whole (Dest, RemoveFile, CopyFile, ...) must be a drive or network path,
// and is normalised with "." and ".." resolved, never above its drive or share.
// What is written or deleted below a target is never reached through a link.
//
// Each check answers null when the text is acceptable, else the reason, a constant
// text for the message "ERROR: Unsafe path \"%s\": %s".
#pragma once

#include "win/types.h"

namespace PathConfinement {

// A file name with no separator, drive, colon or root, and not ".", ".." or made of
// dots and blanks only.
const char* plainNameProblem(const char* name);

// Normalises a drive ("X:\...") or network ("\\server\share\...") path in place:
// every '/' becomes '\', repeated separators collapse, "." components go and ".."
// components take the one before them away; no trailing separator except after a
// drive's root. A relative or drive-relative path, a device path, a colon after the
// drive, a component of dots and blanks, or a ".." above the root is refused (the
// path is then left as it was). size is the buffer's size.
const char* normalizeAbsolute(char* path, int size);

// Joins a plain name under a directory into out (size bytes); refuses a name that is
// not plain and a result that does not fit.
const char* joinName(const char* directory, const char* name, char* out, int size);

// The first component of path below the directory target that is a link (a reparse
// point): "a symbolic link"; null when there is none. path must begin with target.
// `lastError`, when given, receives 0 when the path's last component is there, else
// the error of looking at it (the file not there, or the folder it goes in).
const char* linkBelow(const char* target, const char* path, win::DWORD* lastError = nullptr);

// The path itself is a link.
const char* isLink(const char* path);

}  // namespace PathConfinement
