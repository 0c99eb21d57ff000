#pragma once
// One request of the PDF link fetcher, made with libcurl: it follows redirects and looks at the
// answer before keeping anything. A file (any answer that is not a web page) is written into a
// fresh folder of its own inside the folder given, under a name made safe; a web page is only
// reported, for the caller to load in a browser engine and search for a link to the file.
//
// Names from the server or the link are used only as one plain name that every common drive
// keeps: percent-decoded, "", "." and ".." (or a name beginning with ".") replaced by
// "download.pdf", and the rest made a stored name (storedName: "/", "?" and the other characters
// Windows forbids made "_"). A file is created only where nothing was (never replacing one). A
// fetch that ends without a file (refused, failed, stopped, not a PDF) removes what it made,
// its own folder included, so nothing of it stays in staging.
//
// A file whose length the server states is weighed against the drive before anything is made
// (DownloadRoom): over the drive's largest file it is refused as the drive's rule
// (DriveRefusal), without the room the library keeps free with "Not enough space".
//
// Blocks its thread; no shared state.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace lh::LinkDownload {

// The browser identity the fetcher presents.
inline constexpr std::string_view userAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/108.0.0.0 Safari/537.36";

struct Response {
  // The written file; none for a web page.
  std::optional<std::filesystem::path> file;
  // The address the answer finally came from (after redirects).
  std::string finalURL;
  int status = 0;
  std::string mimeType;
};

// A name safe to create in one folder (see above).
std::string safeFileName(std::string_view name);

// Fetches `url`. An answer of status 404 throws UserFacingError "Not found"; an HTML, XHTML or
// plain-text answer, or one with a status outside 200 to 299, is a page (its body is not kept);
// anything else is a file, named by the server's Content-Disposition, else by the last segment
// of the final address, else "download.pdf", written into a new folder inside `folder`. A file
// whose name ends in "pdf" must start with "%PDF": otherwise it is removed and UserFacingError
// "Not a PDF" is thrown. A stated length the drive cannot take throws DriveRefusal or
// UserFacingError "Not enough space", a failed write FileError, a failed transfer NetworkError,
// a stop lh::Cancelled.
Response fetch(const std::string& url, const std::filesystem::path& folder,
               std::chrono::seconds requestTimeout, std::stop_token stop);

}  // namespace lh::LinkDownload
