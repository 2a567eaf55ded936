/*
 * Keeps a copy of the given bytes in a reference-counted ID3DBlob, so the source may be freed once
 * the maker returns.
 */
#include "blob.h"

#include <vector>

#include "com_object.h"

namespace swd {
namespace {

class Blob final : public ComObject<ID3DBlob, ID3DBlob> {
 public:
  Blob(const void* data, size_t size)
      : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_.data(); }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

ID3DBlob* makeBlob(const void* data, size_t size) {
  return new Blob(data, size);
}
ID3DBlob* makeTextBlob(const std::string& text) {
  // The size counts the terminating zero: "abc" gives a blob of 4 bytes.
  return new Blob(text.c_str(), text.size() + 1);
}

}  // namespace swd
