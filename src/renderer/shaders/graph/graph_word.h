#pragma once
// One parameter's place in a node record: the word of its value, the flag word and
// bit set when a node of the graph feeds it, and the flag word and bit set when its
// value was given (0 and 0 when it has no such flag).
#include <cstdint>

struct ParamWord {
  int32_t at;
  int32_t linkWord;
  int32_t linkMask;
  int32_t setWord;
  int32_t setMask;
};

// The first colour a pattern type shows, for the types whose pattern is not drawn:
// an inline colour (0), a fed colour (1) or element 0 of a list of fed colours (2).
struct FirstColour {
  ParamWord word;
  int32_t kind;
};
