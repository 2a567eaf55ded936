/*
 * Keeps one heap block per mapping with an atomic count of the references to it. Copies raise the
 * count, reset() lowers it, and the call that takes it from 1 to 0 unmaps the input and frees the
 * block. The api table and the encoder must outlive the last reference, since unmapping goes
 * through both.
 */
#include "app/mapped_input_ref.h"

#include <new>

#include "app/tesmor_nvenc_exception.h"
#include "foundation/log.h"

MappedInputRef::MappedInputRef(const NV_ENCODE_API_FUNCTION_LIST* api, void* encoder, NV_ENC_INPUT_PTR mapped)
    : shared_(new (std::nothrow) Shared{api, encoder, mapped, {1}}) {
  // The destructor does not run when a constructor throws, so the mapping is undone here first.
  if (!shared_) {
    api->nvEncUnmapInputResource(encoder, mapped);
    throw TesmorNVENCException(NV_ENC_ERR_OUT_OF_MEMORY, __LINE__, "Out of memory");
  }
}

MappedInputRef::MappedInputRef(const MappedInputRef& other) : shared_(other.shared_) {
  if (shared_) shared_->count.fetch_add(1, std::memory_order_relaxed);
}

MappedInputRef& MappedInputRef::operator=(const MappedInputRef& other) {
  if (shared_ == other.shared_) return *this;
  // The old reference moves into previous with its count unchanged; the reset() below is what
  // lowers it.
  MappedInputRef previous;
  previous.shared_ = shared_;
  shared_ = other.shared_;
  if (shared_) shared_->count.fetch_add(1, std::memory_order_relaxed);
  previous.reset();  // this already holds the new input, should the unmap throw
  return *this;
}

MappedInputRef::~MappedInputRef() {
  try {
    reset();
  } catch (const TesmorNVENCException& e) {
    logMessage("ERROR: NVENC unmap failed: %s (c=%d)", e.message().c_str(), e.code());
  }
}

void MappedInputRef::reset() {
  Shared* shared = shared_;
  shared_ = nullptr;
  if (!shared || shared->count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  NVENCSTATUS status = shared->api->nvEncUnmapInputResource(shared->encoder, shared->mapped);
  // Copied out because the block is gone before the exception is built.
  const NV_ENCODE_API_FUNCTION_LIST* api = shared->api;
  void* encoder = shared->encoder;
  delete shared;
  if (status != NV_ENC_SUCCESS) throw TesmorNVENCException::fromSession(status, __LINE__, *api, encoder);
}

NV_ENC_INPUT_PTR MappedInputRef::mapped() const {
  return shared_ ? shared_->mapped : nullptr;
}
