// iesinfo FILE
// Prints an IES photometric file's type, symmetry and angle counts, the lumens it
// states and the flux its candela values integrate to; or the reader's error.
#include <cstdio>

#include "foundation/thread_manager.h"
#include "renderer/lights/ies_file.h"

using ZUtils::ErrorCode;
using ZUtils::IESProfile;

namespace {

const char* typeName(int type) {
  switch (type) {
    case IESProfile::kTypeC:
      return "C";
    case IESProfile::kTypeB:
      return "B";
    case IESProfile::kTypeA:
      return "A";
    default:
      return "unknown";
  }
}

const char* symmetryName(const IESProfile& p) {
  if (p.flags & IESProfile::kRotational) return "rotational";
  if (p.flags & IESProfile::kQuadrant) return "quadrant";
  if (p.rotated) return "bilateral, rotated by 90 degrees";
  if (p.flags & IESProfile::kBilateral) return "bilateral";
  return "none";
}

int fail(const char* path, const ErrorCode& error) {
  std::fprintf(stderr, "iesinfo: %s: %s\n", path, ErrorCode::getText(error).text());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: iesinfo FILE\n");
    return 2;
  }
  const char* path = argv[1];
  IESProfile profile;
  // The stated lumens as the file gives them, before a missing value is integrated.
  if (ErrorCode error = ZUtils::parseIESPath(profile, path, false)) return fail(path, error);
  ZUtils::ThreadManager* pool = ZUtils::createThreadManager();
  profile.workerPool = pool;
  ErrorCode error = profile.integrateLightPower();
  profile.workerPool = nullptr;
  ZUtils::deleteThreadManager(pool);
  if (error) return fail(path, error);
  std::printf("type %s\n", typeName(profile.photometricType()));
  std::printf("symmetry %s\n", symmetryName(profile));
  std::printf("horizontal angles %d\n", profile.horizontalCount);
  std::printf("vertical angles %d\n", profile.verticalCount);
  std::printf("lumens %g integrated %.1f\n", profile.lumens, profile.integratedLightPower);
  return 0;
}
