/*
 * Registers an unconnected TCP socket with a loopback peer address, and marks it opened only when
 * the manager gave a key other than 0.
 */
#include "testing/refusing_connection.h"

#include <sys/socket.h>

#include "transport/ze_net_man.h"

namespace farmlink {

uint64_t addRefusingConnection(ZENetMan& manager) {
  ConnectionRecord record;
  record.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  record.socketType = kStreamSocket;
  record.peer = Ipv4Address::loopback();
  const uint64_t key = manager.addConnection(record);
  if (key) manager.connectionOpened(key);
  return key;
}

}  // namespace farmlink
