#pragma once

// The floor of a scene parser's throughput: find each number of the text and
// convert it with std::from_chars, nothing else. Digits inside names ("color1")
// are no numbers.

#include <cctype>
#include <charconv>
#include <string>

inline double sumOfNumbersByFromChars(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  double sum = 0;
  bool inName = false;
  while (p < end) {
    char c = *p;
    if (!inName && ((c >= '0' && c <= '9') || c == '-')) {
      double v;
      auto r = std::from_chars(p, end, v);
      sum += v;
      p = r.ptr > p ? r.ptr : p + 1;
    } else {
      inName = std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      ++p;
    }
  }
  return sum;
}
