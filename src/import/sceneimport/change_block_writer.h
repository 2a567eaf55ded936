/*
 * Collects records in call order and puts the header in front only when the bytes are asked for,
 * since the record count is known only then. The named helpers encode their payload and all end in
 * the one function that appends a record, so the count and the lengths stay in step. Calls chain,
 * and taking the bytes changes nothing, so more records may follow.
 */
#pragma once
// Writes live-link change blocks the way a client sends them: the 16-byte header (magic,
// record count, end index) and 32-byte records with their payloads. Parameter values are
// written in the layout of their kind (little-endian, packed).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zeth/math_types.h"
#include "zeth/parameters.h"

namespace zedx {

class ChangeBlockWriter {
 public:
  explicit ChangeBlockWriter(int64_t endIndex = 1) : endIndex_(endIndex) {}

  // The payload length stands at byte 4, the type at 8, the instance at 16 and the code at 24.
  // Payloads are not padded: a name "ab" with its NUL makes a record of 32 + 3 = 35 bytes, and the
  // next one starts right there.
  ChangeBlockWriter& record(uint32_t code, uint64_t instanceId, uint64_t typeId = 0, const std::string& payload = {}) {
    put32(records_, 0);
    put32(records_, uint32_t(payload.size()));
    put64(records_, typeId);
    put64(records_, instanceId);
    put32(records_, code);
    put32(records_, 0);
    records_.insert(records_.end(), payload.begin(), payload.end());
    ++count_;
    return *this;
  }
  ChangeBlockWriter& newPlugin(uint64_t id, uint64_t type, const std::string& name) {
    return record(2, id, type, name + std::string(1, '\0'));
  }
  ChangeBlockWriter& deletePlugin(uint64_t id) { return record(0, id); }
  // A parameter value: name, NUL, the 32-bit kind, then the value bytes.
  ChangeBlockWriter& param(uint64_t id, const std::string& name, ZUtils::ZethParameterType kind,
                           const std::string& value) {
    std::string payload = name + std::string(1, '\0');
    put32(payload, uint32_t(kind));
    return record(3, id, 0, payload + value);
  }
  ChangeBlockWriter& transform(uint64_t id, const std::string& name, const ZUtils::Transform& tm) {
    return param(id, name, ZUtils::paramTransform, bytesOf(tm));
  }
  // The value takes 12 bytes: a zero 32-bit word, then the target's 64-bit id.
  ChangeBlockWriter& reference(uint64_t id, const std::string& name, uint64_t target) {
    std::string value;
    put32(value, 0);
    put64(value, target);
    return param(id, name, ZUtils::paramPlugin, value);
  }
  ChangeBlockWriter& code(uint32_t code) { return record(code, 0); }

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    put32(out, 0x4854455A);
    put32(out, count_);
    put64(out, uint64_t(endIndex_));
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
  }

  // Copies the object as it lies in memory, so T must be trivially copyable and free of padding,
  // and the host little-endian.
  template <class T>
  static std::string bytesOf(const T& value) {
    std::string out(sizeof value, '\0');
    std::memcpy(out.data(), &value, sizeof value);
    return out;
  }

 private:
  template <class C>
  static void put32(C& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<typename C::value_type>((v >> (8 * i)) & 0xFF));
  }
  template <class C>
  static void put64(C& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<typename C::value_type>((v >> (8 * i)) & 0xFF));
  }

  int64_t endIndex_;
  uint32_t count_ = 0;
  std::string records_;
};

}  // namespace zedx
