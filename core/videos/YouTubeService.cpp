/*
 * Runs yt-dlp for three jobs and turns what it prints or leaves on disk into library records or
 * errors. A download goes through stages whose order matters: checks that fail before anything is
 * started, the row set to downloading, the run with its output parsed line by line, then
 * cancellation, the drive's size limit and ordinary failure judged in that order, and last the
 * recording of the files. Listing a source and reading one link share a simpler path: run, check
 * for cancellation, cut the JSON out of the output, decode it.
 */
#include "core/videos/YouTubeService.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/processes/HelperBinary.h"
#include "core/processes/ProcessRunner.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/UserFacingError.h"
#include "core/videos/YtDlpCommand.h"

namespace lh {

namespace {

// The error texts yt-dlp reported during one run, in order of arrival; appended on the output
// reader's thread, read by the download after the run.
class ErrorBox {
 public:
  void append(std::string text) {
    std::lock_guard lock(lock_);
    items_.push_back(std::move(text));
  }
  // Returns a copy made under the lock; a reference into items_ could dangle once another append
  // moves the vector.
  std::optional<std::string> last() const {
    std::lock_guard lock(lock_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }

 private:
  // Mutable so that the const last() can lock it.
  mutable std::mutex lock_;
  std::vector<std::string> items_;
};

// "videos/a.mp4" gives "a.mp4"; a path without a slash comes back whole, and one that ends in a
// slash gives an empty text.
std::string lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Skips whatever was printed before the first "{". Nothing is cut off at the end, so text after
// the object would reach the decoder.
std::optional<std::string> jsonFrom(const std::string& output) {
  const auto brace = output.find('{');
  if (brace == std::string::npos) return std::nullopt;
  return output.substr(brace);
}

// After an erase the search resumes at the same position, so back-to-back copies go too: "ERROR:
// ERROR: x" becomes "x". `what` must not be empty, as an empty text would be found again without
// end.
std::string replacingAll(std::string text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
  return text;
}

}  // namespace

YouTubeService::YouTubeService(LibraryLayout layout, std::shared_ptr<VideoLibraryService> library)
    : layout_(std::move(layout)), library_(std::move(library)) {}

// Called from catch blocks and just before a throw. The catch-all is needed because an exception
// leaving a noexcept function ends the process.
void YouTubeService::setStatusQuietly(Video::Status status, const std::string& id) noexcept {
  try {
    library_->setStatus(status, id);
  } catch (...) {
    // The error being reported is the one that matters to the user.
  }
}

Video YouTubeService::download(const Video& video, VideoQuality quality,
                               const ProgressCallback& progress, std::stop_token stop) {
  const auto ytDlp = require(HelperBinary::ytDlp);
  // Checked before the id is joined to a path: the finished file is looked for as "<id>.mp4" in
  // the videos folder, and clean-up matches names by the id.
  if (!isPlainFileName(video.id)) {
    setStatusQuietly(Video::Status::failed, video.id);
    throw UserFacingError("Download failed",
                          video.title + ": this video's id cannot be used as a file name.",
                          "The site gave an id that could reach outside the videos folder.");
  }
  // yt-dlp writes by path: the videos folder must be the library's own, not a link elsewhere.
  // The refusal is the video's failure, which its row shows like any other.
  try {
    // The link check comes before createIfNeeded, so no folder is created through a link that
    // leads elsewhere.
    LibraryTree(layout_).refuseLinksOnTheWay(layout_.videosFolder());
    layout_.createIfNeeded();
  } catch (...) {
    setStatusQuietly(Video::Status::failed, video.id);
    throw;
  }
  // Not the quiet variant: if the row cannot be written, the error goes to the caller and yt-dlp
  // is never started.
  library_->setStatus(Video::Status::downloading, video.id);

  const auto videosFolder = layout_.videosFolder();
  // Without ffmpeg this stays empty and the option is left out, so yt-dlp does its own search for
  // it. yt-dlp is given the folder, while finalizeDownload below gets the path of the binary
  // itself.
  const auto ffmpegFolder = []() -> std::optional<std::filesystem::path> {
    if (const auto found = locate(HelperBinary::ffmpeg)) return found->url.parent_path();
    return std::nullopt;
  }();
  // yt-dlp turns away a video the drive cannot hold before writing it, where the size is known.
  const auto drive = DriveCapabilities::fromType(videosFolder);
  const auto arguments =
      YtDlpCommand::downloadArguments(video.watchURL(), quality, videosFolder,
                                      layout_.ytDlpArchiveURL(), ffmpegFolder, drive.largestFile);

  ErrorBox errors;
  // Set on the thread that reads the output and read here after the run, hence atomic.
  std::atomic<bool> tooLarge = false;
  // Holds references to locals of this call and to the caller's progress callback, so it must not
  // be called after download returns. A line the parser does not recognise is dropped.
  auto onLine = [&](const std::string& line, bool) {
    const auto event = YtDlpProgressParser::parse(line);
    if (!event) return;
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          // The last branch takes whatever alternative is not named above it. A new event type
          // added to the parser would land there and be shown as "Already downloaded" unless it
          // gets a branch of its own.
          if constexpr (std::is_same_v<T, YtDlpProgressParser::Progress>) {
            progress(value);
          } else if constexpr (std::is_same_v<T, YtDlpProgressParser::Status>) {
            progress(value);
          } else if constexpr (std::is_same_v<T, YtDlpProgressParser::Destination>) {
            progress(YtDlpProgressParser::Status{"Downloading " + lastPathComponent(value.path)});
          } else if constexpr (std::is_same_v<T, YtDlpProgressParser::ErrorText>) {
            errors.append(value.text);
          } else if constexpr (std::is_same_v<T, YtDlpProgressParser::TooLarge>) {
            tooLarge = true;
          } else {
            progress(YtDlpProgressParser::Status{"Already downloaded"});
          }
        },
        *event);
  };

  ProcessRunner::Result result;
  try {
    result = ProcessRunner::run(ytDlp, arguments, videosFolder, {}, onLine, stop);
  } catch (...) {
    // A requested stop decides the outcome whatever was thrown: the row goes back to queued and
    // the caller sees Cancelled instead of the run's own error.
    setStatusQuietly(stop.stop_requested() ? Video::Status::queued : Video::Status::failed,
                     video.id);
    if (stop.stop_requested()) throw Cancelled();
    throw;
  }
  // The run may also return normally after a stop. This has to come before the exit code is
  // judged, or a cancelled download would be shown as failed; a stop that arrives just as yt-dlp
  // finishes also puts the video back in the queue.
  if (stop.stop_requested()) {
    setStatusQuietly(Video::Status::queued, video.id);
    throw Cancelled();
  }
  std::error_code error;
  // The error_code overload makes a path that cannot be examined count as not finished instead of
  // throwing.
  const bool finished = std::filesystem::exists(videosFolder / (video.id + ".mp4"), error);
  // A write refused for size stops where the drive's largest file ends. That is how a merge
  // over the limit shows: yt-dlp passes on ffmpeg's last progress line, not its "File too large".
  const bool mayHaveMetTheLimit =
      tooLarge || (result.exitCode != 0 && !finished && drive.largestFile);
  const auto unfinished =
      mayHaveMetTheLimit ? unfinishedFiles(video.id) : std::vector<std::string>{};
  // When tooLarge is false, mayHaveMetTheLimit can only be true if drive.largestFile has a value,
  // so the dereference depends on this order of tests.
  if (tooLarge || (mayHaveMetTheLimit && leftAFileOfSize(unfinished, *drive.largestFile))) {
    // Every later try would end the same way on this drive: what it wrote goes, and the row
    // shows the failure with the drive's rule.
    const LibraryTree tree(layout_);
    for (const auto& name : unfinished) tree.removeQuietly(videosFolder / name);
    setStatusQuietly(Video::Status::failed, video.id);
    throw DriveRefusal(DriveRefusal::Rule::fileSize, videosFolder / (video.id + ".mp4"), EFBIG,
                       drive);
  }
  // Both conditions are needed: a nonzero exit with "<id>.mp4" in place, as when only an
  // accompanying file failed, goes on to be recorded.
  if (result.exitCode != 0 && !finished) {
    setStatusQuietly(Video::Status::failed, video.id);
    // The last error parsed from the output is preferred; the whole error stream is read only when
    // none was seen.
    const std::string message = classifyError(errors.last().value_or(result.stderr));
    throw UserFacingError("Download failed", video.title + ": " + message,
                          "Retry from the Downloads tab. If the video needs sign-in or is "
                          "region-locked, it cannot be fetched.");
  }
  progress(YtDlpProgressParser::Status{"Indexing\u2026"});
  std::optional<std::filesystem::path> ffmpeg;
  if (const auto found = locate(HelperBinary::ffmpeg)) ffmpeg = found->url;
  // The row still reads downloading at this point, so a failed recording has to change it before
  // the error goes on.
  try {
    return library_->finalizeDownload(video.id, quality, std::nullopt, ffmpeg);
  } catch (...) {
    setStatusQuietly(Video::Status::failed, video.id);
    throw;
  }
}

// Collects names by three tests per entry: a regular file, a name yt-dlp gives to unfinished work,
// and no other video's claim to it. The caller deletes what is returned, so doubtful entries are
// left out.
std::vector<std::string> YouTubeService::unfinishedFiles(const std::string& id) const {
  const auto folder = layout_.videosFolder();
  std::vector<LibraryTree::Entry> entries;
  try {
    entries = LibraryTree(layout_).list(folder);
  } catch (const FileError& failure) {
    Log::app().warning("Could not list {} for what a refused download left: {}", folder.string(),
                       failure.what());
    // An empty list means nothing is deleted and no file can confirm the size limit, so unless
    // yt-dlp itself reported the size the download ends as an ordinary failure.
    return {};
  }
  std::vector<std::string> names;
  for (auto& entry : entries) {
    if (entry.kind != LibraryTree::Kind::file) continue;
    if (!YtDlpCommand::isUnfinishedFileOf(id, entry.name)) continue;
    // Comes after the name test, which guarantees the "<id>." prefix this check counts on and
    // spares most other files an index lookup.
    if (isFileOfAnotherVideo(id, entry.name)) continue;
    names.push_back(std::move(entry.name));
  }
  return names;
}

bool YouTubeService::leftAFileOfSize(const std::vector<std::string>& names,
                                     std::int64_t largestFile) const {
  const auto folder = layout_.videosFolder();
  for (const auto& name : names) {
    std::error_code error;
    const auto size = std::filesystem::file_size(folder / name, error);
    // Reaching the limit exactly is enough, since a refused write stops there: with a limit of
    // 4294967295 bytes, a file of that size counts and one of 4294967294 does not. A file whose
    // size cannot be read is passed over.
    if (!error && static_cast<std::int64_t>(size) >= largestFile) return true;
  }
  return false;
}

// Tries every longer id the name could stand for by cutting it at each dot after "<id>.". For id
// "a" and file "a.f2.mp4.part" it looks up "a.f2" and then "a.f2.mp4"; one recorded video among
// them is enough to keep the file.
bool YouTubeService::isFileOfAnotherVideo(const std::string& id,
                                          const std::string& fileName) const {
  // Ids may hold dots: "<id>.f2.mp4" may be the finished file of the video "<id>.f2".
  for (auto dot = fileName.find('.', id.size() + 1); dot != std::string::npos;
       dot = fileName.find('.', dot + 1)) {
    try {
      if (library_->video(fileName.substr(0, dot))) return true;
    } catch (const std::exception&) {
      return true;  // without the index nothing is told apart: it stays
    }
  }
  return false;
}

// Whether the output holds JSON decides success, not the exit code: yt-dlp runs with
// --ignore-errors here and can exit with an error after printing a usable listing.
int YouTubeService::index(const VideoSource& source, std::optional<std::int64_t> maximum,
                          std::stop_token stop) {
  const auto ytDlp = require(HelperBinary::ytDlp);
  layout_.createIfNeeded();
  const auto result = ProcessRunner::run(ytDlp, YtDlpCommand::listingArguments(source.url, maximum),
                                         layout_.stagingFolder(), {}, nullptr, stop);
  // Before any setSourceError, so a cancelled listing leaves the source's last error as it was.
  if (stop.stop_requested()) throw Cancelled();
  const auto json = jsonFrom(result.stdout);
  if (!json) {
    const std::string message = classifyError(result.stderr);
    library_->setSourceError(source.id, message);
    throw UserFacingError("Could not index source", message,
                          "Check the link opens in a browser and that you are online, then try "
                          "again.");
  }
  try {
    const YtDlpInfo listing = YtDlpInfo::decode(*json);
    const auto videos = listing.videos();
    // Everything recordIndex writes is kept together or not at all; a failure part way leaves no
    // half-recorded listing, and its message is then stored outside the transaction.
    library_->database()->db()->transaction(
        [&] { library_->recordIndex(listing, videos, source.id); });
    return static_cast<int>(videos.size());
  } catch (const std::exception& failure) {
    library_->setSourceError(source.id, UserFacingError::from(failure).message());
    throw;
  }
}

// Follows the same steps as index but records nothing in the library, neither the result nor an
// error.
YtDlpInfo YouTubeService::info(const std::string& url, std::stop_token stop) {
  const auto ytDlp = require(HelperBinary::ytDlp);
  layout_.createIfNeeded();
  const auto result = ProcessRunner::run(ytDlp, YtDlpCommand::infoArguments(url),
                                         layout_.stagingFolder(), {}, nullptr, stop);
  if (stop.stop_requested()) throw Cancelled();
  const auto json = jsonFrom(result.stdout);
  if (!json) throw UserFacingError("Could not read video", classifyError(result.stderr));
  return YtDlpInfo::decode(*json);
}

// Splits the text into its non-empty lines, then goes from the most specific answer to the most
// general. "ERROR: [site] x: Private video" gives "This video is private."; an ERROR line that
// matches no known phrase is returned without its prefix.
std::string YouTubeService::classifyError(const std::string& output) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  // The test is <= so that start may equal the size after a final newline; that last piece is
  // empty and is dropped. An empty output takes the same way and leaves no lines.
  while (start <= output.size()) {
    const auto end = output.find('\n', start);
    const auto line =
        output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Searched from the end, so the latest ERROR line wins and the loop returns at the first one it
  // meets.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find("ERROR") == std::string::npos) continue;
    const std::string line = replacingAll(*it, "ERROR: ");
    auto has = [&](std::string_view text) { return line.find(text) != std::string::npos; };
    if (has("Sign in to confirm")) {
      return "YouTube is asking for sign-in (bot check). Try again later or from a different "
             "network.";
    }
    if (has("Private video")) return "This video is private.";
    if (has("Video unavailable")) return "This video is unavailable.";
    if (has("not a valid URL") || has("Unsupported URL")) {
      return "yt-dlp does not support this address.";
    }
    return line;
  }
  // Reached only when no line says ERROR. The phrases are resolver messages of different systems
  // and are looked for in the whole text, not just its last line.
  for (const std::string_view network :
       {"Could not resolve host", "Name or service not known", "nodename nor servname",
        "Temporary failure in name resolution"}) {
    if (output.find(network) != std::string::npos) return "No internet connection.";
  }
  if (!lines.empty()) return lines.back();
  return "yt-dlp exited with an error.";
}

}  // namespace lh
