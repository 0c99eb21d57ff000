/*
 * Opens an IPv4 stream socket, binds it and starts listening, all within the constructor, turning
 * each checked failure into one ListenError text.
 */
#include "core/care/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace lh {

TcpListener::TcpListener(const std::string& address, std::uint16_t port) : address_(address) {
  const auto fail = [&](int error) {
    throw ListenError("Could not share on " + address + ":" + std::to_string(port) + ": " +
                      std::strerror(error));
  };
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(port);
  // inet_pton reports a malformed address by its result, without setting errno, so EINVAL supplies
  // the reason.
  if (::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr) != 1) fail(EINVAL);
  socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_) fail(errno);
  // Address reuse affects bind, so it must be set before it.
  const int on = 1;
  ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0) {
    fail(errno);
  }
  if (::listen(socket_.get(), SOMAXCONN) != 0) fail(errno);
}

}  // namespace lh
