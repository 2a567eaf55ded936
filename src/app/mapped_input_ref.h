// A shared reference to a mapped encoder input: the output slots whose pictures came
// from one mapping each hold a copy, and the input is unmapped when the last one goes.
#pragma once

#include <atomic>

#include <nvenc/nv_encode_api.h>

class MappedInputRef {
 public:
  MappedInputRef() = default;
  // Takes over a mapping just made on `encoder`.
  MappedInputRef(const NV_ENCODE_API_FUNCTION_LIST* api, void* encoder, NV_ENC_INPUT_PTR mapped);
  MappedInputRef(const MappedInputRef& other);
  MappedInputRef& operator=(const MappedInputRef& other);
  // Releases as reset() does, but logs a failed unmap instead of throwing.
  ~MappedInputRef();

  // Lets go of this copy; the last copy unmaps the input and throws
  // TesmorNVENCException when that fails (the reference is empty either way).
  void reset();
  bool empty() const { return shared_ == nullptr; }
  NV_ENC_INPUT_PTR mapped() const;

 private:
  struct Shared {
    const NV_ENCODE_API_FUNCTION_LIST* api;
    void* encoder;
    NV_ENC_INPUT_PTR mapped;
    std::atomic<int> count;
  };
  Shared* shared_ = nullptr;
};
