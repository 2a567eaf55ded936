// Placeholder until the process operations land: every operation reports failure.
#include "system/wini.h"

bool Wini::isAppRunning(const char* moduleName, const char* directory) {
  return false;
}

bool Wini::terminateApp(const char* moduleName, bool askToStop, const char* directory) {
  return false;
}

ZUtils::ErrorCode Wini::runProgram(const char* file, const char* arguments, int flags, const char* directory,
                                   InstallerUI* ui, int pollMs, ZUtils::RefString* output,
                                   const RunProgramExParams* params) {
  return ZUtils::ErrorCode::failure("Wini::runProgram", -1, "Not implemented");
}

ZUtils::ErrorCode Wini::createProcess(const char* commandLine, const char* directory, int flags,
                                      const RunProgramExParams* params) {
  return ZUtils::ErrorCode::failure("Wini::createProcess", -1, "Not implemented");
}

ZUtils::ErrorCode Wini::pipeProcess(const char* commandLine, ZUtils::RefString& output,
                                    const char* directory) {
  return ZUtils::ErrorCode::failure("Wini::pipeProcess", -1, "Not implemented");
}
