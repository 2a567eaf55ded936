/*
 * Runs a program on a worker thread: run() builds the command line, waits in Wini::createProcess
 * and stores the result under lock_, while another thread polls isFinished() or blocks in
 * waitResult().
 */
#include "system/run_program_thread.h"

#include "system/wini.h"
#include "system/zutils/string_builder.h"
#include "win/sync.h"

namespace AsynchronousRunProgram {

RunProgramThread::RunProgramThread(Wini* wini) : wini_(wini) {
  win::InitializeCriticalSection(&lock_);
}

RunProgramThread::~RunProgramThread() {
  win::DeleteCriticalSection(&lock_);
  ZUtils::ErrorCode::reset(result_);
}

void RunProgramThread::run(void* data) {
  const auto* d = static_cast<const RunProgramData*>(data);
  ZUtils::StringBuilder line;
  ZUtils::StringBuilder::init(line, 1024, 0);
  // With 0x40 the file text goes in unchanged; otherwise it is put in quotes, so that a path with
  // spaces stays one argument.
  if (d->flags & 0x40) {
    ZUtils::StringBuilder::append(line, d->file.c_str());
  } else {
    ZUtils::StringBuilder::appendf(line, "\"%s\"", d->file.text());
  }
  if (!d->arguments.empty()) {
    ZUtils::StringBuilder::appendChar(line, ' ');
    ZUtils::StringBuilder::append(line, d->arguments.c_str());
  }
  ZUtils::ErrorCode result = wini_->createProcess(ZUtils::StringBuilder::c_str(line), d->directory.c_str(),
                                                  d->flags | 0x02, d->params);
  ZUtils::StringBuilder::release(line);
  // Both fields are set under one lock, so whoever sees finished_ also finds the result.
  // createProcess ran outside it, so polls were not held up meanwhile.
  win::EnterCriticalSection(&lock_);
  result_ = std::move(result);
  finished_ = true;
  win::LeaveCriticalSection(&lock_);
}

bool RunProgramThread::isFinished() {
  win::EnterCriticalSection(&lock_);
  const bool finished = finished_;
  win::LeaveCriticalSection(&lock_);
  return finished;
}

// Does not return until run() has finished on another thread.
ZUtils::ErrorCode RunProgramThread::waitResult(int pollMs) {
  while (!isFinished()) win::Sleep(static_cast<win::DWORD>(pollMs));
  win::EnterCriticalSection(&lock_);
  ZUtils::ErrorCode result = result_;
  win::LeaveCriticalSection(&lock_);
  return result;
}

}  // namespace AsynchronousRunProgram
