#pragma once

// A 128-bit content digest, as the archive stores it for samples and objects.

#include <array>
#include <cstdint>
#include <string>

namespace Alembic::Util {
inline namespace v11 {

struct Digest {
  std::array<uint8_t, 16> d{};

  std::string str() const;  // 32 lower-case hex digits
  auto operator<=>(const Digest&) const = default;
};

}  // namespace v11
}  // namespace Alembic::Util
