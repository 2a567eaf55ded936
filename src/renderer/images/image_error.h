#pragma once
// Result codes and error chains of the image-file library.
#include <memory>
#include <string>

namespace ZUtils {

enum ImgErrorCode : int {
  kImgNoError = 0,
  kImgCannotOpen = 1,
  kImgReadError = 2,
  kImgFormatError = 3,
  kImgNoMemory = 4,
  kImgNotSupported = 5,
  kImgInternalError = 6,
  kImgWriteError = 7,
};

// Shared chain of error records, newest first; a null chain is success. It carries
// the fields of the foundation's error record (location, message of at most 511
// characters, code, cause) so callers can move to that type without changes.
class ImgResult {
 public:
  struct Record {
    std::string location;
    std::string message;
    int code = 0;
    std::shared_ptr<const Record> cause;
  };

  ImgResult() = default;
  static ImgResult make(const char* location, int code, std::string message);

  explicit operator bool() const { return head_ != nullptr; }
  bool failed() const { return head_ != nullptr; }
  // Code of the n-th record from the newest; 0 when the chain is shorter.
  int codeAt(int n) const;
  int code() const { return codeAt(0); }
  const Record* first() const { return head_.get(); }
  // Puts a new record in front of the chain in place.
  void push(const char* location, int code, std::string message);
  // "[location] code: message" per record, joined with " | "; "No error" when empty.
  std::string getText() const;
  void reset() { head_.reset(); }

 private:
  std::shared_ptr<const Record> head_;
};

const char* imgErrorCodeText(int code);
// One-record chain; the message is formatted printf-style and cut to 511 characters.
ImgResult makeBitmapError(const char* location, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Null for code 0, else a record with no location and the code's own text.
ImgResult makeImgError(int code);
// The text of the first record's code ("no error" for success).
const char* imgErrorText(const ImgResult& error);

}  // namespace ZUtils
