#pragma once
// The size of a file on a web server, asked with a HEAD request (redirects followed): how big
// the full world map of the public planet build is before it is queued for download.
//
// Blocking; callable from any thread. Throws NetworkError for a failed transfer, lh::Cancelled
// when the stop token ends it, and Error when the server answers with an error status or
// without a size.

#include <cstdint>
#include <stop_token>
#include <string>

namespace lh {

std::int64_t remoteFileSize(const std::string& url, std::stop_token stopToken = {});

}  // namespace lh
