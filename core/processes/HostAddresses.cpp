/*
 * Resolves a host name on a detached thread while the caller waits for the answer, a stop request
 * or the time limit, whichever comes first. Thread and caller share one `Lookup`, guarded by its
 * mutex and owned by both, so either side may finish first.
 */
#include "core/processes/HostAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/storage/Error.h"

namespace lh::HostAddresses {

namespace {

struct AddressListDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

std::vector<std::string> resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* address = nullptr;
    if (entry->ai_family == AF_INET) {
      address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    } else if (entry->ai_family == AF_INET6) {
      address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    }
    // Entries of other families leave `address` null and are skipped.
    if (!address || !::inet_ntop(entry->ai_family, address, text, sizeof text)) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

// What the lookup thread and its caller share; the thread keeps it alive past a caller that
// stopped waiting.
struct Lookup {
  std::mutex mutex;
  std::condition_variable_any done;
  bool finished = false;
  std::vector<std::string> addresses;
};

}  // namespace

std::vector<std::string> lookUp(std::string_view host, std::chrono::milliseconds timeout,
                                std::stop_token stop) {
  // An owned copy, because the thread may still be resolving after the caller's text is gone.
  // Brackets are cut off as getaddrinfo does not take them: "[::1]" becomes "::1".
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (stop.stop_requested()) throw Cancelled();
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, name] {
    auto addresses = resolve(name);
    {
      std::lock_guard lock(lookup->mutex);
      lookup->addresses = std::move(addresses);
      lookup->finished = true;
    }
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  const bool finished =
      lookup->done.wait_for(lock, stop, timeout, [&] { return lookup->finished; });
  // `finished` is tested first, so an answer that arrived together with a stop request is still
  // returned. A plain timeout gives the empty list.
  if (!finished && stop.stop_requested()) throw Cancelled();
  return finished ? lookup->addresses : std::vector<std::string>{};
}

}  // namespace lh::HostAddresses
