// The local HTTP endpoint through which exporters and scripts ask the running program
// to open a file: GET "/ping" answers "Hello", POST "/command" with {"command":
// "openFile", "path": ...} emits commandOpenFile. The worker thread binds 127.0.0.1 and
// runs the accept loop; cpp-httplib's own request threads call handleCommand, so the
// signal reaches a receiver on the GUI thread queued.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

class CommandHttpServer;

class TesmorCommandServerWorkerThread : public QThread {
  Q_OBJECT

 public:
  TesmorCommandServerWorkerThread(CommandHttpServer* server, int port, QObject* parent);

 protected:
  // Binds and serves until the server is stopped; returns at once when the port
  // cannot be bound.
  void run() override;

 private:
  CommandHttpServer* server_;  // not owned
  int port_;
};

class TesmorCommandServer : public QObject {
  Q_OBJECT

 public:
  TesmorCommandServer();
  // Stops and waits for every worker without a bound: a running QThread must not be
  // destroyed.
  ~TesmorCommandServer() override;

  // Connects commandOpenFile to the receiver's slot (once, however often this is
  // called), stops a running worker and starts a new one on commandServerPort().
  template <typename Receiver, typename Slot>
  void start(Receiver* receiver, Slot onFileOpen) {
    connect(this, &TesmorCommandServer::commandOpenFile, receiver, onFileOpen, Qt::UniqueConnection);
    startWorker();
  }

  // Stops the server and waits up to a second for the worker; without a worker,
  // nothing.
  void stop() { stopWorker(kStopWaitMs); }

  // The status for a POST of "/command" with this body; emits commandOpenFile for a
  // file to open. Called on the library's request threads.
  int handleCommand(const std::string& body);

  bool hasWorker() const { return !worker_.isNull(); }
  int port() const { return port_; }

  static constexpr int kStopWaitMs = 1000;

 signals:
  void commandOpenFile(QString fileName);

 private:
  void startWorker();
  // waitMs < 0 waits until the worker has ended.
  void stopWorker(int waitMs);
  // Stops the server until the worker has left its accept loop, then waits for the
  // worker's end; false when the wait ran out.
  bool halt(QThread* worker, int waitMs);
  // Workers given up on by an earlier stop still share the server.
  void finishAbandonedWorkers();

  std::unique_ptr<CommandHttpServer> server_;
  QPointer<TesmorCommandServerWorkerThread> worker_;
  std::atomic<int> port_{0};
};
