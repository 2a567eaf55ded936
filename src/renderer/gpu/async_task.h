#pragma once
// A fire-and-forget job of the AsyncTaskManager: `run` does the work on a worker
// thread; `finish` follows on the same thread and owns the task from then on.

namespace zedx {

class AsyncTask {
 public:
  virtual ~AsyncTask() = default;
  virtual void run() = 0;
  // Deletes the task unless a task says otherwise.
  virtual void finish() { delete this; }
};

}  // namespace zedx
