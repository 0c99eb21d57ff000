#pragma once
// A listening TCP socket on one IPv4 address, non-blocking, with local-address reuse so that
// a restart does not wait for old connections to drain.

#include <cstdint>
#include <string>

#include "core/storage/Descriptor.h"
#include "core/storage/Error.h"

namespace lh {

// A socket could not be made to listen: "Could not share on ADDRESS:PORT: " + the reason.
class ListenError : public Error {
 public:
  using Error::Error;
};

class TcpListener {
 public:
  // Listens on `address` (dotted IPv4) and `port`. Throws ListenError.
  TcpListener(const std::string& address, std::uint16_t port);

  int fd() const { return socket_.get(); }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  Descriptor socket_;
};

}  // namespace lh
