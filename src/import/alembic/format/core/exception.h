#pragma once

// The one exception type of the Alembic reader: every failure (a file that cannot be
// read, a bad offset, a wrong type) is reported through it, with a readable message.

#include <exception>
#include <string>

namespace Alembic::Util {
inline namespace v11 {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// printf-style message, thrown as an Exception.
[[noreturn]] void throwException(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace v11
}  // namespace Alembic::Util
