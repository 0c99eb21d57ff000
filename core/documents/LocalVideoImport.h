#pragma once
// A video file from the user's disks imported into the library's "videos" folder: folder
// import's (and the file import's) way in for local videos. The video gets the id "local-" and
// the first 12 hex characters of the SHA-256 of its file name; it is copied (or linked to, when
// `copy` is off), a subtitle of its own name beside it (.vtt first, then .srt; a real file, or a
// link to one below the video's folder, never a link to a file elsewhere) is copied as
// "<id>.en.vtt" or "<id>.en.srt", a thumbnail is made at 3 s and the length read from the file
// when ffmpeg is at hand, and the sidecar is written and the video recorded as downloaded.
//
// Threads: the caller's; blocking file work.

#include <filesystem>
#include <string>

#include "core/storage/LibraryLayout.h"

namespace lh {

class VideoLibraryService;

namespace LocalVideoImport {

// "local-" + the first 12 hex characters of the SHA-256 of the file name.
std::string videoID(const std::filesystem::path& file);

// Imports the video; false when the library already holds it as downloaded (nothing written).
// Throws the video service's database errors, the copying or linking error and the sidecar's
// writing error; what was already placed stays. On a drive that keeps no links (exFAT, FAT32)
// a video not copied is refused before anything is written, with DriveRefusal (symbolicLinks)
// advising to copy videos.
bool importVideo(VideoLibraryService& videos, const LibraryLayout& layout,
                 const std::filesystem::path& source, bool copy);

}  // namespace LocalVideoImport
}  // namespace lh
