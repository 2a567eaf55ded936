// The condition language of install descriptions, over a text whose variable
// references are already expanded:
//   condition := group (';' group)*        OR
//   group     := term (',' term)*          AND
//   term      := operand [operator operand]
//   operand   := '(' condition [')'] | 'string' | decimal | 0x hex | 0 octal
// Operators: == != =~ !~ < <= > >= ("=~" and "!~" ignore ASCII case and take strings
// only). Every term is evaluated, so an error anywhere makes the whole text faulty.
#pragma once

namespace ConditionParser {

// 1 when the condition holds, 0 when it does not, -1 for a syntax or type error.
int evaluate(const char* text);

}  // namespace ConditionParser
