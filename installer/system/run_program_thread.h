// The worker-thread mode of Wini::runProgram: the program is started and waited for
// on a pool thread while the installation thread keeps the user interface alive.
#pragma once

#include "engine/run_program_params.h"
#include "system/zutils/error_code.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/thread_manager.h"
#include "win/critical_section.h"

class Wini;

namespace AsynchronousRunProgram {

// What the worker runs; the caller owns it for the whole run.
struct RunProgramData {
  ZUtils::RefString file;
  ZUtils::RefString arguments;
  ZUtils::RefString directory;
  int flags = 0;
  const RunProgramExParams* params = nullptr;
};

class RunProgramThread : public ZUtils::ThreadProcedure {
 public:
  explicit RunProgramThread(Wini* wini);
  ~RunProgramThread() override;
  RunProgramThread(const RunProgramThread&) = delete;
  RunProgramThread& operator=(const RunProgramThread&) = delete;

  // Starts the program and waits for its end (run flags plus 0x02).
  void run(void* data) override;
  const char* getName() override { return "InstallerRunProgramThread"; }
  bool isFinished();
  // Polls every period until the run finished, then a shared reference to its result.
  ZUtils::ErrorCode waitResult(int pollMs);

 private:
  Wini* wini_;
  bool finished_ = false;
  ZUtils::ErrorCode result_;
  win::CRITICAL_SECTION lock_;
};

}  // namespace AsynchronousRunProgram
