#pragma once
// The numeric addresses a host name stands for on this computer, as the system's resolver gives
// them (getaddrinfo: the hosts file, then the name servers), for a check that must judge a place
// before a request to it is handed on to a proxy, which would resolve it itself.
//
// The lookup runs on a thread of its own, so that the caller's stop request and time limit end
// the wait at once even while a name server does not answer; a lookup given up on finishes in
// the background and its answer is dropped.
//
// Stateless; callable from any thread, any number at a time.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lh::HostAddresses {

// The IPv4 and IPv6 addresses `host` resolves to, as numeric text, each once, in the
// resolver's order; `host` may be a numeric address (IPv6 with or without brackets), which
// gives itself. Empty when the name does not resolve or the lookup takes longer than `timeout`.
// Throws lh::Cancelled when `stop` is requested first.
std::vector<std::string> lookUp(std::string_view host, std::chrono::milliseconds timeout,
                                std::stop_token stop = {});

}  // namespace lh::HostAddresses
