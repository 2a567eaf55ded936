// A shell link (.lnk) made through the shell's link object: target, optional
// description, arguments, working folder and icon, and, with flags bit 0, the mark
// that runs the target with elevated rights. COM is initialised around the one link.
#pragma once

// Bit 0 of the shortcut flags: run the target with elevated rights.
constexpr int kShortcutRunElevated = 1;

// False for an empty link path or target, a link path longer than the shell takes,
// or a failure of COM, the link object or its saving.
bool createShellLink(const char* linkPath, const char* target, const char* description, const char* arguments,
                     const char* workingDirectory, const char* iconPath, int flags);

// The link path as the UTF-16 buffer of 520 characters the shell's save takes;
// false when it does not fit (a cut path would name another file).
bool linkPathToWide(const char* linkPath, char16_t (&buffer)[520]);
