#pragma once

// Shared holder of one sampler with a plain (single-threaded) reference count: copies
// share the count, the last release deletes the sampler through its interface.

#include <cstdint>
#include <new>
#include <utility>

template <class Interface>
class SamplerHandle {
 public:
  SamplerHandle() = default;
  explicit SamplerHandle(Interface* sampler) { reset(sampler); }
  SamplerHandle(const SamplerHandle& other) : m_sampler(other.m_sampler), m_count(other.m_count) {
    if (m_count) ++*m_count;
  }
  SamplerHandle& operator=(const SamplerHandle& other) {
    SamplerHandle copy(other);
    swap(copy);
    return *this;
  }
  ~SamplerHandle() { release(); }

  // Drops the sampler held so far, then holds this one with a count of 1 (none for null).
  void reset(Interface* sampler = nullptr) {
    release();
    if (!sampler) return;
    m_count = new (std::nothrow) int32_t(1);
    if (!m_count) {
      delete sampler;
      return;
    }
    m_sampler = sampler;
  }

  Interface* get() const { return m_sampler; }
  Interface* operator->() const { return m_sampler; }
  Interface& operator*() const { return *m_sampler; }
  explicit operator bool() const { return m_sampler != nullptr; }
  int32_t useCount() const { return m_count ? *m_count : 0; }

 private:
  void release() {
    if (m_count && --*m_count == 0) {
      delete m_sampler;
      delete m_count;
    }
    m_sampler = nullptr;
    m_count = nullptr;
  }
  void swap(SamplerHandle& other) {
    std::swap(m_sampler, other.m_sampler);
    std::swap(m_count, other.m_count);
  }

  Interface* m_sampler = nullptr;
  int32_t* m_count = nullptr;
};
