#pragma once

// UTF-8 (the program's texts) to and from UTF-16 (the system's). Bytes that are
// not valid UTF-8 travel through UTF-16 as the code points 0x100000 + byte and
// come back unchanged, so any byte string survives a round trip.

#include <cstdint>

// Returns the units written without the terminator; with a null buffer the units needed.
int utf8ToWide(const char* text, char16_t* buffer, int capacity);
// Returns the bytes written without the terminator; with a null buffer the bytes needed.
int wideToUtf8(const char16_t* text, char* buffer, int capacity);

// A text held in one form, converted to the other on first request and kept.
class ConvertedText {
 public:
  ConvertedText(const ConvertedText&) = delete;
  ConvertedText& operator=(const ConvertedText&) = delete;
  ~ConvertedText();

  // Null for a null text or when memory is short.
  const char* utf8();
  const char16_t* wide();
  // Lengths including the terminator, 0 when not available.
  int utf8Length();
  int wideLength();

 protected:
  explicit ConvertedText(const char* text);
  explicit ConvertedText(const char16_t* text);

 private:
  const char* utf8_ = nullptr;
  char* ownUtf8_ = nullptr;
  int utf8Length_ = 0;
  const char16_t* wide_ = nullptr;
  char16_t* ownWide_ = nullptr;
  int wideLength_ = 0;
};

class Utf8ToWideText : public ConvertedText {
 public:
  explicit Utf8ToWideText(const char* text) : ConvertedText(text) {}
};

class WideToUtf8Text : public ConvertedText {
 public:
  explicit WideToUtf8Text(const char16_t* text) : ConvertedText(text) {}
};
