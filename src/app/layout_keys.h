// Key codes that mean the same key on every keyboard layout. Qt reports a letter of a
// non-Latin layout as its own character (a Cyrillic letter is above 0x400); the hot keys
// are Latin letters and digits, so such a key is taken by where it sits on the keyboard.
#pragma once

#include <cstdint>

// The code the hot keys compare: `key` (Qt's) unless it is a character from 256 to
// 0xFFFFFF, which becomes the US letter or digit at the key's X keycode (`scanCode`);
// a key not in that table keeps its code.
int32_t layoutIndependentKey(int32_t key, uint32_t scanCode);
// The digit of a digit key or of a shifted digit of a US layout ('!' is 1, ')' is 0);
// -1 for any other key.
int32_t digitOfKey(int32_t key);
// The camera slot a switch key loads: entry 45 the home camera (0), 46 the one after
// `current`, 47 the one before, wrapping round; -1 without cameras or for another entry.
int32_t switchedCameraIndex(int entry, int current, int count);
