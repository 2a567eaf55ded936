/*
 * Evaluates a condition text in one pass, with no syntax tree. A recursive descent parser reads
 * operands, compares them and combines the truth values as it moves a single pointer forward, and
 * parentheses call back into the same top rule. Faults set a sticky flag instead of stopping the
 * parse, and the entry point turns that flag into -1 at the end.
 */
#include "engine/condition_parser.h"

#include <cstdint>
#include <cstring>

namespace ConditionParser {

namespace {

constexpr int kStringCapacity = 1023;
// Parentheses nest at most this deep; a deeper text is an error rather than a
// stack that grows with outside input.
constexpr int kMaxDepth = 256;

// A string value points into the parsed text and has no terminator of its own, so length must be
// used and the text must outlive the value.
struct Value {
  bool isString = false;
  int32_t number = 0;
  const char* text = nullptr;
  int length = 0;
};

unsigned char lowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes compare as unsigned, and when one string is a prefix of the other the shorter is less, so
// 'ab' < 'abc' holds.
int compareStrings(const Value& a, const Value& b, bool ignoreCase) {
  int n = a.length < b.length ? a.length : b.length;
  for (int i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a.text[i]);
    unsigned char y = static_cast<unsigned char>(b.text[i]);
    if (ignoreCase) {
      x = lowerAscii(x);
      y = lowerAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

// None means that no operator follows, so the operand's own truth counts. Invalid is a '=' or '!'
// without its second character and is an error.
enum class Operator {
  None,
  Invalid,
  Equal,
  NotEqual,
  EqualNoCase,
  NotEqualNoCase,
  Less,
  LessEqual,
  Greater,
  GreaterEqual
};

class Parser {
 public:
  explicit Parser(const char* text) : p_(text) {}

  // The value of a condition, with the error flag collected on the way.
  int condition(int depth) {
    int any = 0;
    for (;;) {
      int all = 1;
      for (;;) {
        // The term is parsed even when the group is already false, because parsing is what moves
        // p_ past it. For "0,1;2" the first group gives 0 and the second 1, so the result is 1.
        if (!term(depth)) all = 0;
        skipBlanks();
        if (*p_ != ',') break;
        ++p_;
      }
      if (all) any = 1;
      if (*p_ != ';') break;
      ++p_;
    }
    return any;
  }

  bool failed() const { return failed_; }

 private:
  void skipBlanks() {
    while (*p_ == ' ' || *p_ == '\t') ++p_;
  }

  // The truth of one term; a faulty term counts as false and marks the error.
  bool term(int depth) {
    Value left;
    if (!operand(left, depth)) return fail();
    skipBlanks();
    Operator op = readOperator();
    if (op == Operator::Invalid) return fail();
    // A string standing alone is true, even an empty one; a number is true unless it is 0.
    if (op == Operator::None) return left.isString || left.number != 0;
    Value right;
    if (!operand(right, depth)) return fail();
    // Types aren't converted, so 1 == '1' is an error and not merely false.
    if (left.isString != right.isString) return fail();
    int c;
    if (left.isString) {
      c = compareStrings(left, right, op == Operator::EqualNoCase || op == Operator::NotEqualNoCase);
    } else {
      if (op == Operator::EqualNoCase || op == Operator::NotEqualNoCase) return fail();
      c = left.number < right.number ? -1 : (left.number > right.number ? 1 : 0);
    }
    switch (op) {
      case Operator::Equal:
      case Operator::EqualNoCase:
        return c == 0;
      case Operator::NotEqual:
      case Operator::NotEqualNoCase:
        return c != 0;
      case Operator::Less:
        return c < 0;
      case Operator::LessEqual:
        return c <= 0;
      case Operator::Greater:
        return c > 0;
      case Operator::GreaterEqual:
        return c >= 0;
      case Operator::None:
      case Operator::Invalid:
        break;
    }
    return false;
  }

  // Returns false so that callers can write "return fail()". The flag isn't cleared again, so one
  // fault decides the whole result.
  bool fail() {
    failed_ = true;
    return false;
  }

  Operator readOperator() {
    char c = *p_;
    // The next character is read only when the current one isn't the terminator, which keeps the
    // look-ahead inside the text.
    char n = c ? p_[1] : 0;
    if (c == '=' || c == '!') {
      if (n != '=' && n != '~') return Operator::Invalid;
      p_ += 2;
      if (c == '=') return n == '=' ? Operator::Equal : Operator::EqualNoCase;
      return n == '=' ? Operator::NotEqual : Operator::NotEqualNoCase;
    }
    if (c == '<' || c == '>') {
      bool orEqual = n == '=';
      p_ += orEqual ? 2 : 1;
      if (c == '<') return orEqual ? Operator::LessEqual : Operator::Less;
      return orEqual ? Operator::GreaterEqual : Operator::Greater;
    }
    return Operator::None;
  }

  bool operand(Value& out, int depth) {
    skipBlanks();
    char c = *p_;
    if (c == '(') {
      // The top level has depth 0, so 256 nested parentheses pass and the 257th is an error.
      if (depth >= kMaxDepth) return false;
      ++p_;
      // The inner condition becomes the number 0 or 1, so it can be compared like any number:
      // (0;5) == 1 holds.
      out.number = condition(depth + 1);
      skipBlanks();
      if (*p_ == ')') ++p_;
      return true;
    }
    if (c == '\'') {
      const char* start = ++p_;
      while (*p_ && *p_ != '\'') ++p_;
      out.isString = true;
      out.text = start;
      int length = static_cast<int>(p_ - start);
      // The pointer has already moved to the closing quote, so a longer string is cut to 1023
      // bytes without upsetting what follows it.
      out.length = length > kStringCapacity ? kStringCapacity : length;
      if (*p_ == '\'') ++p_;
      return true;
    }
    if (c >= '1' && c <= '9') {
      // Unsigned arithmetic makes a long number wrap in a defined way: 4294967297 reads as 1.
      uint32_t value = 0;
      while (*p_ >= '0' && *p_ <= '9') value = value * 10u + static_cast<uint32_t>(*p_++ - '0');
      out.number = static_cast<int32_t>(value);
      return true;
    }
    if (c == '0') {
      ++p_;
      if (*p_ == 'x' || *p_ == 'X') {
        ++p_;
        uint32_t value = 0;
        for (int digits = 0; hexDigit(*p_) >= 0; ++p_, ++digits)
          if (digits < 8) value = value * 16u + static_cast<uint32_t>(hexDigit(*p_));
        // Digits past the eighth are consumed but not added, and a value above the signed range is
        // clamped, so 0xFFFFFFFF reads as 2147483647.
        out.number = value > 2147483647u ? 2147483647 : static_cast<int32_t>(value);
        return true;
      }
      uint32_t value = 0;
      while (*p_ >= '0' && *p_ <= '9') value = value * 8u + static_cast<uint32_t>(*p_++ - '0');
      // A leading 0 means octal, so 010 reads as 8 and a lone 0 as 0.
      out.number = static_cast<int32_t>(value);
      return true;
    }
    return false;
  }

  const char* p_;
  bool failed_ = false;
};

}  // namespace

int evaluate(const char* text) {
  if (!text) return -1;
  Parser parser(text);
  int result = parser.condition(0);
  return parser.failed() ? -1 : result;
}

}  // namespace ConditionParser
