#pragma once
// The parser's progress callback: rising percentages of the parse reported through the
// load's progress function; every message the parser sends it is dropped.

#include <cstdarg>
#include <cstdint>

#include "renderer/scene/scene_import_records.h"
#include "zeth/progress_callback.h"

namespace zedx {

class ParsingCB : public ZUtils::BasicProgressCallback {
 public:
  ParsingCB(LoadProgressFunction progress, void* user, const char* path)
      : progress_(progress), user_(user), path_(path) {}

  void setProgress(int done) override;
  int getProgress() override { return current_; }
  void notifyListeners(int) override {}
  void vmessage(int, const char*, va_list) override {}

  int32_t reported() const { return reported_; }

 private:
  int32_t current_ = 0;
  int32_t reported_ = 0;
  LoadProgressFunction progress_;
  void* user_;
  const char* path_;
};

}  // namespace zedx
