/*
 * Turns printf-style arguments into a std::string, either returned to the caller or thrown as an
 * Exception.
 */
#include "import/alembic/format/core/exception.h"

#include <cstdarg>
#include <cstdio>

namespace Alembic::Util {
inline namespace v11 {

namespace {

std::string formatArgs(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up the argument list it is given, so it works on a copy and leaves
  // args intact for the second pass.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // Covers both an empty result and a formatting error, which vsnprintf reports as a negative
  // length.
  if (length <= 0) return std::string();
  // vsnprintf also writes a terminating null, so the buffer has one extra byte, which the resize
  // below removes.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::string formatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatArgs(format, args);
  va_end(args);
  return text;
}

void throwException(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatArgs(format, args);
  // Has to precede the throw, which leaves the function; the text already owns its characters.
  va_end(args);
  throw Exception(std::move(text));
}

}  // namespace v11
}  // namespace Alembic::Util
