#pragma once
// Error chains of the mesh-file code: null is success, otherwise a shared chain of
// records {where, code, message, cause}, newest first. Kept to this folder until the
// foundation's error records can replace it behind the same few calls.
#include <cstdarg>
#include <memory>
#include <string>

namespace ZUtils {

class MeshError {
 public:
  MeshError() = default;

  // A record without cause. The message is cut at 511 characters.
  static MeshError make(const char* where, int code, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // A new record whose cause is `cause`.
  static MeshError wrap(const MeshError& cause, const char* where, int code, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Puts a new record in front of this chain, in place.
  void push(const char* where, int code, const char* format, ...) __attribute__((format(printf, 4, 5)));

  explicit operator bool() const { return record_ != nullptr; }
  bool failed() const { return record_ != nullptr; }
  void reset() { record_.reset(); }

  // Code of the n-th record from the newest; 0 when the chain is shorter.
  int codeAt(int n) const;
  int code() const { return codeAt(0); }
  const char* where() const;
  const char* message() const;
  // "No error", or each record as "[where] code: message" joined with " | ".
  std::string text() const;

 private:
  struct Record {
    std::string where;
    std::string message;
    int code = 0;
    std::shared_ptr<const Record> cause;
  };
  static std::shared_ptr<const Record> makeRecord(const char* where, int code, const char* format,
                                                  va_list args, std::shared_ptr<const Record> cause);
  std::shared_ptr<const Record> record_;
};

}  // namespace ZUtils
