#pragma once

// What the reading classes take besides their parent: the error policy (throw, or
// swallow and log the error and leave the object invalid) and how strictly a type's
// interpretation or a schema title must match.

#include <string>

namespace Alembic::Abc {
inline namespace v11 {

enum WrapExistingFlag { kWrapExisting };

enum SchemaInterpMatching { kStrictMatching, kNoMatching, kSchemaTitleMatching };

class ErrorHandler {
 public:
  enum Policy { kQuietNoopPolicy, kNoisyNoopPolicy, kThrowPolicy };

  ErrorHandler() = default;
  explicit ErrorHandler(Policy policy) : m_policy(policy) {}

  Policy getPolicy() const { return m_policy; }
  void setPolicy(Policy policy) { m_policy = policy; }
  const std::string& getErrorLog() const { return m_errorLog; }
  void clear() { m_errorLog.clear(); }
  bool valid() const { return m_errorLog.empty(); }

  // Call from a catch block: rethrows under the throwing policy, otherwise records the
  // error (and, noisy, prints it).
  void handleCurrentException(const char* context) const;
  // Records or throws an error that is not an exception yet.
  void handleError(const char* context, const std::string& message) const;

 private:
  Policy m_policy = kThrowPolicy;
  mutable std::string m_errorLog;
};

class Argument {
 public:
  Argument() = default;
  Argument(ErrorHandler::Policy policy) : m_hasPolicy(true), m_policy(policy) {}
  Argument(SchemaInterpMatching matching) : m_hasMatching(true), m_matching(matching) {}

  bool hasPolicy() const { return m_hasPolicy; }
  ErrorHandler::Policy policy() const { return m_policy; }
  bool hasMatching() const { return m_hasMatching; }
  SchemaInterpMatching matching() const { return m_matching; }

 private:
  bool m_hasPolicy = false;
  ErrorHandler::Policy m_policy = ErrorHandler::kThrowPolicy;
  bool m_hasMatching = false;
  SchemaInterpMatching m_matching = kStrictMatching;
};

// The policy an argument names, else the parent's.
inline ErrorHandler::Policy GetErrorHandlerPolicy(ErrorHandler::Policy parent,
                                                  const Argument& a0 = Argument(),
                                                  const Argument& a1 = Argument()) {
  if (a0.hasPolicy()) return a0.policy();
  if (a1.hasPolicy()) return a1.policy();
  return parent;
}

inline SchemaInterpMatching GetSchemaInterpMatching(const Argument& a0 = Argument(),
                                                    const Argument& a1 = Argument()) {
  if (a0.hasMatching()) return a0.matching();
  if (a1.hasMatching()) return a1.matching();
  return kStrictMatching;
}

// The error handler every reading class carries.
class Base {
 public:
  ErrorHandler& getErrorHandler() const { return m_errorHandler; }

 protected:
  Base() = default;
  explicit Base(ErrorHandler::Policy policy) : m_errorHandler(policy) {}
  mutable ErrorHandler m_errorHandler;
};

}  // namespace v11
}  // namespace Alembic::Abc
