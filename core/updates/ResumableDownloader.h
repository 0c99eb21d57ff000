#pragma once
// Fetches one artefact into a folder with HTTP range requests, so that a dropped connection, a
// pause or a quit never costs a byte already received, and checks its SHA-256 at the end. The
// bytes are hashed as they arrive (ArrivingBytesHasher), those of a resumed partial read from
// it first, so the end waits only for the last of them.
//
// The file grows as a partial, "<id>-<file name>.part", with its state file beside it
// (ResumableDownloadState). Each call continues what an earlier call left: it sends
// "Range: bytes=<partial's length>-" and appends what a 206 answer continues; a 200 answer
// refills the partial from byte 0 with that same answer; a 206 that starts elsewhere, or a 416,
// is a range failure that starts the file again from 0. A body that ends cleanly but short is
// asked for again at once. One counter, reset by each call, limits the re-requests of both
// kinds: a range failure after two re-requests ends the call with "inconsistent range
// responses", and a short body after nineteen with "the connection kept dropping". Sooner than
// that, two short bodies in a row that each leave the partial just as long as it was (the same
// short answer again, or nothing more from the offset) end the call with "The server sent less
// than the catalogue says.": the server has no more of the file to give.
//
// Redirects are followed only where RedirectPolicy allows, judged against the artefact's own
// address (ChunkedBody); a refused one ends the call, with the partial kept. A redirect to a
// place that cannot be resolved or connected to is asked again after the pause below, within
// the same counter and the same nineteen re-requests as a short body, and then ends the call
// with "Download failed" naming that place.
//
// A write that fails because the drive is full keeps the partial for the next call only when
// the volume still has more than LibraryLayout::freeSpaceMargin free; otherwise the partial and
// its state file are removed, so that the library's index can still be written, and the call
// ends with "Not enough space".
//
// A file larger than the drive holding the folder can keep (FAT32's 4 GiB less one byte, or a
// limit this process was started with) is refused before a byte of it is asked for, by the size
// the artefact gives; a write that fails all the same because the file is too large (EFBIG)
// ends the call the same way. Either way the partial and its state file are removed, since
// every later call would fail at the same byte, and the call throws DriveRefusal.
//
// An artefact that gives no size (0 or less) takes the length the server states, as soon as the
// answer's head arrives and before a byte is written: over the drive's largest file it is
// refused as above; without the room the library keeps free (DownloadRoom) it ends the call with
// "Not enough space", the partial removed.
//
// Cancellation (the stop token) ends a call with lh::Cancelled and is never taken for a short
// body: it is checked before every request, and the partial and its state file are kept for
// the next call. A transfer error does the same with its own error. Only a failed or
// mismatching checksum discards them.
//
// While the network is unreachable (the address cannot be resolved or connected to) the call
// waits and tries again every few seconds, within the transfer's time limit, as long as the
// stop token allows. Before each such pause it reports the place it waits for
// (DownloadProgress::waitingFor), so a caller can say so; the next body's first report has none.
//
// The downloader holds only its never-changing configuration: calls may run on any number of
// threads at once, each with its own working state, as long as no two run for the same
// artefact and folder at the same time (the download queue never does that). Callbacks are
// called on the calling thread, in order.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/updates/ChunkedBody.h"
#include "core/updates/ResumableDownloadState.h"

namespace lh {

struct Artefact;

class ResumableDownloader {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Configuration {
    // No data for a minute fails a request; one transfer may take a day.
    ChunkedBody::Configuration transfer{};
    // How long to wait before trying an unreachable server again.
    std::chrono::milliseconds connectivityRetryInterval{5000};
    // Paces the progress reports (at most one every 0.25 s) and the state saves (at most one
    // every 2 s while a body runs); the steady clock unless a test gives another.
    Clock clock{};
    // The bytes still free for the user on the volume of a folder, asked after a write failed
    // for lack of space; the volume's own figure (statvfs) unless a test gives another.
    std::function<std::int64_t(const std::filesystem::path&)> availableBytes{};
  };

  using Progress = std::function<void(const DownloadProgress&)>;
  // The fraction of the file hashed so far, 0 to 1.
  using Verifying = std::function<void(double)>;

  ResumableDownloader();
  explicit ResumableDownloader(Configuration configuration);

  // Downloads `artefact` from Artefact::downloadURL(baseURL) into `directory` (made when
  // missing, but never its parents) and returns the verified partial, still under its partial
  // name. An empty sha256 skips the check. Progress is reported when a body starts (rate 0),
  // at most four times a second while it runs, when it ends (rate 0), and before each wait for
  // a place that cannot be reached (with `waitingFor`).
  // Throws UserFacingError "Download failed" (with the server's answer, a short file, a
  // refused redirect or one to a place that cannot be reached), "Checksum mismatch" (or the
  // external source's own error), "Not enough space" (a full drive whose partial was removed, or a
  // stated length without room), DriveRefusal (a file larger than the drive takes), NetworkError,
  // FileError or lh::Cancelled.
  std::filesystem::path download(const Artefact& artefact, const std::string& baseURL,
                                 const std::filesystem::path& directory, const Progress& progress,
                                 const Verifying& verifying = {},
                                 std::stop_token stopToken = {}) const;

  // The size of the file at `url`: a HEAD answer's Content-Length when the status is 200 and
  // the length above 0, else the total of the Content-Range of a "Range: bytes=0-0" GET.
  // Throws UserFacingError "Could not read file size" when neither tells, NetworkError when a
  // request fails, RedirectRefused for a redirect RedirectPolicy refuses.
  static std::int64_t remoteSize(const std::string& url, std::stop_token stopToken = {});

  // Throws DriveRefusal, removing the partial and state file an earlier call left, when the
  // artefact's size is over the largest file the drive holding `directory` keeps. download()
  // asks it first; a caller that weighs the free space too asks it before that, so that the
  // drive's rule is told rather than a lack of space that freeing space cannot mend.
  static void refuseIfTooLarge(const Artefact& artefact, const std::filesystem::path& directory);

  // directory / "<artefact id>-<file name>.part".
  static std::filesystem::path partialURL(const Artefact& artefact,
                                          const std::filesystem::path& directory);
  // Removes the state file, then the partial; missing files and failures are ignored.
  static void discardPartial(const std::filesystem::path& partial);

 private:
  Configuration configuration_;
};

}  // namespace lh
