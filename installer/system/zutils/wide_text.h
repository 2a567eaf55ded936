// UTF-8 and UTF-16 at the Windows calls. Every text inside the installer is UTF-8;
// bytes that are not valid UTF-8 travel as the code points U+100000 + byte.
#pragma once

#include <cstdint>

#include "system/zutils/ref_string.h"
#include "win/types.h"

namespace ZUtils {

using WChar = win::WCHAR;

// Converts (with a null buffer only counts); the number of UTF-16 characters,
// without the terminator, which is written when room is left.
int utf8ToWide(const char* text, WChar* buffer, int size);
int wideToUtf8(const WChar* text, char* buffer, int size);

// A UTF-16 copy of a UTF-8 text for one Windows call; converted once on demand.
class Utf8ToWideText {
 public:
  explicit Utf8ToWideText(const char* text = nullptr) : utf8_(text) {}
  ~Utf8ToWideText();
  Utf8ToWideText(const Utf8ToWideText&) = delete;
  Utf8ToWideText& operator=(const Utf8ToWideText&) = delete;

  void initFromRefString(const RefString& text);
  const WChar* wide();
  int length();
  void copyTo(WChar* buffer, int count);

 private:
  const char* utf8_ = nullptr;
  RefString keep_;
  WChar* wide_ = nullptr;
  int wideCount_ = 0;
};

// A UTF-8 copy of a UTF-16 text (system folders, temporary names, module names).
class WideToUtf8Text {
 public:
  explicit WideToUtf8Text(const WChar* text = nullptr) : wide_(text) {}
  ~WideToUtf8Text();
  WideToUtf8Text(const WideToUtf8Text&) = delete;
  WideToUtf8Text& operator=(const WideToUtf8Text&) = delete;

  const char* utf8();
  void copyTo(char* buffer, int size);
  RefString toRefString();

 private:
  const WChar* wide_ = nullptr;
  char* utf8_ = nullptr;
};

}  // namespace ZUtils
