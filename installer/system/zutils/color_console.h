// Coloured console output: ANSI-style colour escapes in a text become console text
// attributes, or are removed when colour is off. The console's colours are always
// back to what they were when a call ends.
#pragma once

#include <cstdint>

void zutils_cprint(uint8_t colours, const char* text);
void consolePrintColored(uint8_t colours, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The visible window of the standard output console; false when there is none.
bool getConsoleSize(int& columns, int& rows);
