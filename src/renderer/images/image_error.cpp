#include "renderer/images/image_error.h"

#include <cstdarg>
#include <cstdio>

namespace ZUtils {

namespace {
constexpr size_t kMaxMessage = 511;
}

ImgResult ImgResult::make(const char* location, int code, std::string message) {
  ImgResult result;
  result.push(location, code, std::move(message));
  return result;
}

int ImgResult::codeAt(int n) const {
  const Record* record = head_.get();
  for (; record && n > 0; --n) record = record->cause.get();
  return record ? record->code : 0;
}

void ImgResult::push(const char* location, int code, std::string message) {
  auto record = std::make_shared<Record>();
  record->location = location ? location : "";
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);
  record->message = std::move(message);
  record->code = code;
  record->cause = std::move(head_);
  head_ = std::move(record);
}

std::string ImgResult::getText() const {
  if (!head_) return "No error";
  std::string text;
  for (const Record* record = head_.get(); record; record = record->cause.get()) {
    if (!text.empty()) text += " | ";
    if (!record->location.empty()) text += "[" + record->location + "] ";
    text += std::to_string(record->code);
    if (!record->message.empty()) text += ": " + record->message;
  }
  return text;
}

const char* imgErrorCodeText(int code) {
  switch (code) {
    case 0:
      return "no error";
    case 1:
      return "cannot open file";
    case 2:
      return "error reading file";
    case 3:
      return "error in file format";
    case 4:
      return "cannot allocate memory";
    case 5:
      return "format is not supported";
    case 6:
      return "internal error";
    case 7:
      return "error writing file";
    default:
      return "unknown error";
  }
}

ImgResult makeBitmapError(const char* location, int code, const char* format, ...) {
  char buffer[kMaxMessage + 1] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
  }
  return ImgResult::make(location, code, buffer);
}

ImgResult makeImgError(int code) {
  if (code == 0) return {};
  return ImgResult::make(nullptr, code, imgErrorCodeText(code));
}

const char* imgErrorText(const ImgResult& error) {
  return imgErrorCodeText(error.code());
}

}  // namespace ZUtils
