#include "mkpayload/payload_host.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "win/path_map.h"

namespace fs = std::filesystem;

namespace mkpayload {

HostPayload::HostPayload(const std::string& hostPath) {
  std::error_code ec;
  fs::path absolute = fs::absolute(hostPath, ec);
  if (ec || !fs::is_regular_file(absolute, ec)) return;
  // A file already inside the simulated Windows is read where it is.
  std::string inside = win::windowsPathOfHost(fs::weakly_canonical(absolute, ec).string());
  if (!inside.empty()) {
    windowsPath_ = inside;
    return;
  }
  // Otherwise a fresh root holds it on its system drive: as a hard link (no link of
  // the simulated Windows leads out of it), or a copy across file systems. The root
  // goes at the end, the file stays.
  root_ = std::make_unique<win::ScopedRoot>();
  fs::path inRoot = fs::path(root_->path()) / "drive_c" / "payload.bin";
  fs::create_hard_link(absolute, inRoot, ec);
  if (ec) fs::copy_file(absolute, inRoot, ec);
  if (!ec) windowsPath_ = "C:\\payload.bin";
}

long long findPayloadOffset(const std::string& hostPath) {
  static const unsigned char kControl[12] = {0xAB, 0x72, 0x1F, 0x32, 0xAD, 0xB1,
                                             0x9E, 0x48, 0x12, 0xF3, 0xDA, 0x6B};
  FILE* f = std::fopen(hostPath.c_str(), "rb");
  if (!f) return 0;
  std::vector<unsigned char> block(1 << 20);
  long long base = 0;
  size_t kept = 0;
  for (size_t n; (n = std::fread(block.data() + kept, 1, block.size() - kept, f)) > 0;) {
    size_t have = kept + n;
    for (size_t i = 0; i + sizeof kControl <= have; ++i) {
      if (std::memcmp(block.data() + i, kControl, sizeof kControl) == 0) {
        std::fclose(f);
        return base + static_cast<long long>(i);
      }
    }
    // Keep the last bytes, where a header may begin that the next block completes.
    kept = std::min(have, sizeof kControl - 1);
    std::memmove(block.data(), block.data() + have - kept, kept);
    base += static_cast<long long>(have - kept);
  }
  std::fclose(f);
  return 0;
}

}  // namespace mkpayload
