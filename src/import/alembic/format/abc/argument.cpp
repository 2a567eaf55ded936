/*
 * Turns reader errors into either an exception or a line in the handler's log, depending on the
 * policy. Both entry points end in the same log, whose being empty is what valid() reports.
 */
#include "import/alembic/format/abc/argument.h"

#include <cstdio>
#include <exception>

#include "import/alembic/format/core/exception.h"

namespace Alembic::Abc {
inline namespace v11 {

void ErrorHandler::handleCurrentException(const char* context) const {
  if (m_policy == kThrowPolicy) throw;
  std::string message = "unknown error";
  try {
    // Rethrown only to recover its type; something not derived from std::exception keeps the
    // "unknown error" text.
    throw;
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
  }
  handleError(context, message);
}

void ErrorHandler::handleError(const char* context, const std::string& message) const {
  if (m_policy == kThrowPolicy) throw Util::Exception(std::string(context) + ": " + message);
  if (!m_errorLog.empty()) m_errorLog.push_back('\n');
  m_errorLog += std::string(context) + ": " + message;
  if (m_policy == kNoisyNoopPolicy) std::fprintf(stderr, "%s: %s\n", context, message.c_str());
}

}  // namespace v11
}  // namespace Alembic::Abc
