/*
 * Downloads one web link into a new folder of its own inside a given folder, judging the answer
 * while it arrives. The header callback gathers type and name into a shared Transfer; the first
 * piece of body then settles, once, whether the answer is missing, a page or a file worth storing,
 * and only the last makes anything on disk. Later pieces are appended. When libcurl returns, fetch
 * reads the flags left in the Transfer, in a fixed order, and turns them into a response or an
 * exception, clearing away what a failed fetch had made.
 */
#include "core/documents/LinkDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "core/processes/LocalHTTP.h"
#include "core/reference/PercentEncoding.h"
#include "core/storage/DownloadRoom.h"
#include "core/storage/Error.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/NetworkError.h"
#include "core/storage/StoredName.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"

namespace fs = std::filesystem;

namespace lh::LinkDownload {
namespace {

constexpr std::string_view defaultName = "download.pdf";

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The filename of a Content-Disposition value: filename*=UTF-8''… first, else filename=….
std::optional<std::string> dispositionName(std::string_view value) {
  // Lowercasing goes byte by byte, so an offset found in this copy also fits `value`, whose own
  // case is kept for the name.
  const std::string lower = lowercased(std::string(value));
  if (const auto star = lower.find("filename*="); star != std::string::npos) {
    std::string_view rest = value.substr(star + 10);
    rest = rest.substr(0, rest.find(';'));
    // "filename*=UTF-8''a%20b.pdf; x=1" is cut at the semicolon and gives "a b.pdf". A name that
    // cannot be decoded is kept as it was sent, and a value without the two quotes falls through
    // to the plain form.
    if (const auto quote = rest.find("''"); quote != std::string_view::npos) {
      return PercentEncoding::decoded(rest.substr(quote + 2))
          .value_or(std::string(rest.substr(quote + 2)));
    }
  }
  if (const auto plain = lower.find("filename="); plain != std::string::npos) {
    std::string_view rest = value.substr(plain + 9);
    // A quoted name may hold a semicolon, so it ends at the next quote; an unquoted one ends at
    // the first semicolon.
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      return std::string(rest.substr(0, rest.find('"')));
    }
    return std::string(Unicode::trimmingWhitespace(rest.substr(0, rest.find(';'))));
  }
  return std::nullopt;
}

std::string lastPathSegment(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string segment;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* path = nullptr;
    if (curl_url_get(parsed, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
      const std::string_view text(path);
      segment = std::string(text.substr(text.rfind('/') + 1));
      curl_free(path);
    }
  }
  curl_url_cleanup(parsed);
  return segment;
}

// What the callbacks and fetch share during one download. `status` and `effectiveURL` are filled
// in by decide, so they stay 0 and empty when the transfer fails before any body.
struct Transfer {
  fs::path folder{};
  std::stop_token stop{};
  int status = 0;
  std::string mimeType{};
  std::optional<std::string> disposition{};
  std::string effectiveURL{};
  bool decided = false;
  // Also set for every status outside 200 to 299 except 404, whatever the type.
  bool isPage = false;
  bool notFound = false;
  int fd = -1;
  bool created = false;
  fs::path file{};
  // The fetch's own folder inside `folder`, once made.
  std::optional<fs::path> ownFolder{};
  int writeError = 0;
  // What refused the file before a byte of it was written: the drive, or the room on it.
  std::exception_ptr refusal{};
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect): forget the previous one's headers.
    transfer.mimeType.clear();
    transfer.disposition.reset();
  }
  if (const auto field = LocalHTTP::headerField(line)) {
    const std::string& name = field->first;
    const std::string_view value = field->second;
    if (name == "content-type") {
      // "Application/PDF; charset=x" becomes "application/pdf", the form decide compares with.
      transfer.mimeType =
          lowercased(std::string(Unicode::trimmingWhitespace(value.substr(0, value.find(';')))));
    } else if (name == "content-disposition") {
      transfer.disposition = dispositionName(value);
    }
  }
  // Any other count would make libcurl end the transfer with an error.
  return size * count;
}

fs::path freshFolder(const fs::path& parent) {
  // The library's staging folder, refused when it is a link to another place.
  LibraryTree(parent.parent_path()).createFolders(parent.filename());
  std::random_device random;
  // mkdir both tests and claims the name in one step, so two fetches cannot get the same folder. A
  // name already in use is drawn again, up to a limit; any other error is thrown at once.
  for (int attempt = 0;; ++attempt) {
    const fs::path folder = parent / fmt::format("link-{:08x}", random());
    if (::mkdir(folder.c_str(), 0755) == 0) return folder;
    if (errno != EEXIST || attempt > 100) throw FileError("create the folder", folder, errno);
  }
}

// Runs once per fetch, when the final response's headers are complete. True means the file is open
// for writing; false means a flag or `writeError` says why not.
bool decide(Transfer& transfer, CURL* handle) {
  transfer.decided = true;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.status = static_cast<int>(status);
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) transfer.effectiveURL = effective;
  if (status == 404) {
    transfer.notFound = true;
    return false;
  }
  const std::string& mime = transfer.mimeType;
  // A missing type passes as a file, while a 403 sent as application/pdf counts as a page.
  if (mime == "text/html" || mime == "application/xhtml+xml" || mime == "text/plain" ||
      status < 200 || status > 299) {
    transfer.isPage = true;
    return false;
  }
  std::string name = transfer.disposition.value_or("");
  // The default name here means the header gave no usable name, so the end of the address after
  // redirects is tried. If that fails too, the next line brings the default back.
  if (safeFileName(name) == defaultName) name = lastPathSegment(transfer.effectiveURL);
  name = safeFileName(name);
  curl_off_t stated = -1;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
  if (stated > 0) {
    // Weighed before anything is made: a file the drive cannot take, or one that would leave
    // the library without its room, is refused without writing a byte.
    DownloadRoom::check(transfer.folder / name, name, stated,
                        LibraryLayout(transfer.folder).volumeCapacity().available,
                        "Free up space or move the library to a larger drive.");
  }
  const fs::path folder = freshFolder(transfer.folder);
  // Recorded before the open, so that discard can remove the folder even when the file could not
  // be made.
  transfer.ownFolder = folder;
  transfer.file = folder / name;
  transfer.fd = ::open(transfer.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (transfer.fd < 0) {
    transfer.writeError = errno;
    return false;
  }
  transfer.created = true;
  return true;
}

struct Context {
  Transfer* transfer;
  CURL* handle;
};

// decide() for a callback of libcurl, through which no exception may pass: a refusal is kept
// for the caller and ends the transfer.
bool decideInCallback(Transfer& transfer, CURL* handle) {
  try {
    return decide(transfer, handle);
  } catch (...) {
    transfer.refusal = std::current_exception();
    return false;
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& context = *static_cast<Context*>(user);
  Transfer& transfer = *context.transfer;
  // Returning 0 makes libcurl stop with a write error, so fetch must look at the flags before it
  // looks at libcurl's code.
  if (!transfer.decided && !decideInCallback(transfer, context.handle)) return 0;
  if (transfer.fd < 0) return 0;
  std::size_t written = 0;
  const std::size_t total = size * count;
  // One write may take only part: of 16384 bytes it may store 4096, and the next round then offers
  // the remaining 12288.
  while (written < total) {
    const ssize_t n = ::write(transfer.fd, data + written, total - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      transfer.writeError = errno;
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  return total;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Nonzero aborts the transfer. libcurl also calls this while no data moves, so a stop gets
  // through to a stalled server.
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

void removeQuietly(const fs::path& file) {
  // The error is dropped so that a failed removal cannot replace the failure being reported.
  std::error_code ignored;
  fs::remove(file, ignored);
}

// A fetch that ends without a file leaves nothing in staging: its file, then its own folder.
void discard(const Transfer& transfer) {
  if (transfer.created) removeQuietly(transfer.file);
  if (transfer.ownFolder) ::rmdir(transfer.ownFolder->c_str());
}

UserFacingError notFound() {
  return UserFacingError("Not found", "The server says this file no longer exists (404).",
                         "The agency may have moved it; search their site for the current link.");
}

UserFacingError notAPDF() {
  return UserFacingError("Not a PDF", "The downloaded file is not a PDF.",
                         "Check the link points at the document itself.");
}

bool startsWithPDFMark(const fs::path& file) {
  char head[5] = {};
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A file that cannot be opened or is shorter than four bytes counts as not a PDF.
  return n >= 4 && std::memcmp(head, "%PDF", 4) == 0;
}

}  // namespace

std::string safeFileName(std::string_view name) {
  // Decoding comes before the checks, so "%2E%2E%2Fx.pdf" is seen as "../x.pdf" and gets the
  // default name.
  std::string decoded = PercentEncoding::decoded(name).value_or(std::string(name));
  if (decoded.size() > 200) decoded = std::string(Unicode::prefix(decoded, 150));
  // "..", "../x.pdf" and hidden names alike.
  if (decoded.empty() || decoded.front() == '.') return std::string(defaultName);
  return storedName(decoded);
}

Response fetch(const std::string& url, const fs::path& folder, std::chrono::seconds requestTimeout,
               std::stop_token stop) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  Transfer transfer{.folder = folder, .stop = stop};
  Context context{&transfer, handle.get()};
  char errorBuffer[CURL_ERROR_SIZE] = "";
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // libcurl copies string options, so this temporary may end with the statement. The error buffer
  // below is not copied and must outlive the transfer.
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(userAgent).c_str());
  // Limits the whole transfer, redirects and body included, not just the wait for an answer.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(requestTimeout.count()));
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(h);
  // Without a body onBody never runs, so the decision is made here; its outcome is read from the
  // flags below.
  if (!transfer.decided && code == CURLE_OK) decideInCallback(transfer, h);  // an empty body
  if (transfer.fd >= 0) ::close(transfer.fd);

  // A stop comes first: it wins even over a finished download, whose file is then removed.
  if (stop.stop_requested()) {
    discard(transfer);
    throw Cancelled();
  }
  if (transfer.notFound) throw notFound();
  if (transfer.refusal) {
    discard(transfer);
    std::rethrow_exception(transfer.refusal);
  }
  Response response{.file = std::nullopt,
                    .finalURL = transfer.effectiveURL.empty() ? url : transfer.effectiveURL,
                    .status = transfer.status,
                    .mimeType = transfer.mimeType};
  // No file was made for a page, so there is nothing to discard, and the write error libcurl
  // reports for the refused body is ignored.
  if (transfer.isPage) return response;
  // Checked before `code`, or a full disk would be reported as a network failure.
  if (transfer.writeError != 0) {
    discard(transfer);
    throw FileError("write", transfer.file, transfer.writeError);
  }
  if (code != CURLE_OK) {
    discard(transfer);
    throw NetworkError(code, isLoopbackURL(url), errorBuffer);
  }
  std::string extension = lowercased(transfer.file.extension().string());
  // Goes by the stored name: "a.PDF" must begin with the mark, "a.epub" is not looked at.
  if (extension.ends_with("pdf") && !startsWithPDFMark(transfer.file)) {
    discard(transfer);
    throw notAPDF();
  }
  // From here the file and its folder are left in place for the caller.
  response.file = transfer.file;
  return response;
}

}  // namespace lh::LinkDownload
