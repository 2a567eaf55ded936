#include "import/meshfile/mesh_error.h"

#include <cstdio>

namespace ZUtils {

namespace {
constexpr int kMessageCapacity = 512;  // 511 characters and the terminator
}

std::shared_ptr<const MeshError::Record> MeshError::makeRecord(const char* where, int code,
                                                               const char* format, va_list args,
                                                               std::shared_ptr<const Record> cause) {
  auto record = std::make_shared<Record>();
  if (where) record->where = where;
  record->code = code;
  if (format) {
    char buffer[kMessageCapacity];
    vsnprintf(buffer, sizeof buffer, format, args);
    record->message = buffer;
  }
  record->cause = std::move(cause);
  return record;
}

MeshError MeshError::make(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MeshError error;
  error.record_ = makeRecord(where, code, format, args, nullptr);
  va_end(args);
  return error;
}

MeshError MeshError::wrap(const MeshError& cause, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  MeshError error;
  error.record_ = makeRecord(where, code, format, args, cause.record_);
  va_end(args);
  return error;
}

void MeshError::push(const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_ = makeRecord(where, code, format, args, record_);
  va_end(args);
}

int MeshError::codeAt(int n) const {
  const Record* record = record_.get();
  for (; record && n > 0; --n) record = record->cause.get();
  return record ? record->code : 0;
}

const char* MeshError::where() const {
  return record_ ? record_->where.c_str() : "";
}
const char* MeshError::message() const {
  return record_ ? record_->message.c_str() : "";
}

std::string MeshError::text() const {
  if (!record_) return "No error";
  std::string out;
  for (const Record* record = record_.get(); record; record = record->cause.get()) {
    if (!out.empty()) out += " | ";
    if (!record->where.empty()) out += "[" + record->where + "] ";
    out += std::to_string(record->code);
    if (!record->message.empty()) out += ": " + record->message;
  }
  return out;
}

}  // namespace ZUtils
