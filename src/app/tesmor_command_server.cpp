#include "app/tesmor_command_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <QDeadlineTimer>

#include <algorithm>

#include "app/command_request_check.h"
#include "foundation/log.h"

// The library's server, with a look at its listening socket: a stop that comes
// between bind and listen finds the server not yet running and must be repeated.
class CommandHttpServer : public httplib::Server {
 public:
  bool bound() const { return svr_sock_ != INVALID_SOCKET; }
};

namespace {

constexpr const char* kLocalHost = "127.0.0.1";
constexpr int kPollMs = 10;

// The library's default also sets SO_REUSEPORT, with which a second process of the
// same user could bind the same port and take a share of the requests.
void commandSocketOptions(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

TesmorCommandServerWorkerThread::TesmorCommandServerWorkerThread(CommandHttpServer* server, int port,
                                                                 QObject* parent)
    : QThread(parent), server_(server), port_(port) {}

void TesmorCommandServerWorkerThread::run() {
  if (!server_->bind_to_port(kLocalHost, port_)) return;
  server_->listen_after_bind();
}

TesmorCommandServer::TesmorCommandServer() : server_(std::make_unique<CommandHttpServer>()) {
  server_->set_socket_options(commandSocketOptions);
  // Short enough that a stop is not held up long by an idle or stalled client.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_payload_max_length(kCommandBodyMaxBytes);
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    if (commandPeerAllowed(request.headers, port_)) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    return httplib::Server::HandlerResponse::Handled;
  });
  server_->Get("/ping", [](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.body = "Hello";
  });
  server_->Post("/command", [this](const httplib::Request& request, httplib::Response& response) {
    response.status = handleCommand(request.body);
  });
}

TesmorCommandServer::~TesmorCommandServer() {
  stopWorker(-1);
  finishAbandonedWorkers();
}

int TesmorCommandServer::handleCommand(const std::string& body) {
  if (signalsBlocked()) return 503;
  const CommandVerdict verdict = checkOpenFileCommand(body);
  if (verdict.status == 200) emit commandOpenFile(verdict.filePath);
  return verdict.status;
}

void TesmorCommandServer::startWorker() {
  stop();
  finishAbandonedWorkers();
  port_ = commandServerPort();
  logMessage("Starting local HTTP command server on port %d.", port_.load());
  auto* worker = new TesmorCommandServerWorkerThread(server_.get(), port_, this);
  worker->setObjectName(QStringLiteral("Command Server Thread"));
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker_ = worker;
  worker->start(QThread::InheritPriority);
}

void TesmorCommandServer::stopWorker(int waitMs) {
  if (!worker_) return;
  logMessage("Stopping the HTTP command server.");
  halt(worker_, waitMs);
  worker_.clear();
}

bool TesmorCommandServer::halt(QThread* worker, int waitMs) {
  QDeadlineTimer deadline = waitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(waitMs);
  while (true) {
    // Only this thread stops the server, so the socket checked is the one closed.
    if (server_->is_running() && server_->bound()) server_->stop();
    const qint64 left = deadline.remainingTime();
    if (worker->wait(left < 0 ? kPollMs : std::min<qint64>(left, kPollMs))) return true;
    if (deadline.hasExpired()) return false;
  }
}

void TesmorCommandServer::finishAbandonedWorkers() {
  for (auto* worker : findChildren<TesmorCommandServerWorkerThread*>(QString(), Qt::FindDirectChildrenOnly))
    halt(worker, -1);
}
