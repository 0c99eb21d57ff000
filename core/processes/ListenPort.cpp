/*
 * Tests ports by really binding a short-lived IPv4 socket to them and closing it again. `choose`
 * tries the preferred port first, then binds port 0 and reads back the number the kernel assigned.
 * The socket is gone before either function returns, so nothing is reserved for the caller.
 */
#include "core/processes/ListenPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace lh::ListenPort {
namespace {

// A socket bound to `address`:`port` (0: the kernel's pick), set to reuse addresses as the
// helpers do; closed when it goes.
class ProbeSocket {
 public:
  ProbeSocket(std::uint16_t port, std::string_view address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    // Text that is not a dotted IPv4 address leaves the socket unbound, so isFree answers false
    // and choose falls back to `preferred`.
    if (::inet_pton(AF_INET, std::string(address).c_str(), &socketAddress.sin_addr) != 1) return;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound_ =
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
  }
  ~ProbeSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;

  bool isBound() const { return bound_; }

  std::optional<std::uint16_t> boundPort() const {
    if (!bound_) return std::nullopt;
    sockaddr_in socketAddress{};
    socklen_t length = sizeof socketAddress;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0) {
      return std::nullopt;
    }
    // The port is stored in network byte order, hence ntohs.
    return ntohs(socketAddress.sin_port);
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace

bool isFree(std::uint16_t port, std::string_view address) {
  return ProbeSocket(port, address).isBound();
}

std::uint16_t choose(std::uint16_t preferred, std::string_view address) {
  if (isFree(preferred, address)) return preferred;
  return ProbeSocket(0, address).boundPort().value_or(preferred);
}

}  // namespace lh::ListenPort
