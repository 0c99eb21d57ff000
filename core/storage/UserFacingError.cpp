/*
 * Converts an exception of any type into the title, message and recovery text a user reads. Both
 * `from` overloads lead into one chain of type tests where the first match wins, so the order of
 * the tests is part of the behaviour. The helpers before it return nullopt for "not mine", which
 * sends the error on to the next test, and what nobody claims ends in the generic text. Nothing is
 * kept between calls.
 */
#include "core/storage/UserFacingError.h"

#include <fmt/format.h>

#include "core/storage/DriveRefusal.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/NetworkError.h"
#include "core/storage/SQLiteDatabase.h"
#include "core/storage/WriteRefusal.h"

namespace lh {

namespace {

UserFacingError noConnection() {
  return UserFacingError(
      "No connection", "The update service could not be reached.",
      "Check your internet connection and try again. Your existing library keeps working "
      "offline.");
}

UserFacingError cancelled() { return UserFacingError("Cancelled", "The operation was cancelled."); }

UserFacingError somethingWentWrong(const char* description) {
  // The null test comes first because `from` passes nullptr when it has no std::exception to ask
  // for a description.
  const bool hasOwn = description != nullptr && *description != '\0';
  return UserFacingError("Something went wrong", hasOwn ? description : genericErrorDescription);
}

std::optional<UserFacingError> fixedTexts(const NetworkError& error) {
  switch (error.urlErrorCode()) {
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::dnsLookupFailed:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::cannotFindHost:
      // A helper of this app that is down is no matter of the update service or the internet.
      if (error.peerIsLoopback()) return std::nullopt;
      return noConnection();
    case URLErrorCode::timedOut:
      return UserFacingError::timedOut();
    case URLErrorCode::cancelled:
      return cancelled();
    // Any other code goes on through the remaining tests of `from`, so the error can still end
    // with its own what() as the message.
    default:
      return std::nullopt;
  }
}

// Whether `path` lies in a library folder (one of its folders up to the top holds the marker).
bool isInLibrary(const std::filesystem::path& path) {
  // The search starts at the parent: for /media/a/Lib/maps/x it asks about /media/a/Lib/maps, then
  // /media/a/Lib, and so on up. A relative path ends the loop with an empty parent.
  for (auto folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (LibraryLayout::isLibrary(folder)) return true;
    // The root is its own parent, so without this break an absolute path outside a library would
    // loop for ever.
    if (folder == folder.parent_path()) break;
  }
  return false;
}

// The library's texts for a write its drive refused: the library's index (SQLite holds nothing
// else), a write refused up front, or a file written into a library folder. A drive elsewhere (a
// backup's) that is full is no matter of the library's drive.
std::optional<UserFacingError> libraryRefusalTexts(const std::exception& error) {
  const auto refusal = writeRefusalOf(error);
  if (!refusal) return std::nullopt;
  if (dynamic_cast<const SQLiteDatabase::SQLiteError*>(&error) ||
      dynamic_cast<const LibraryWriteRefused*>(&error)) {
    return libraryRefusal(*refusal);
  }
  std::filesystem::path path;
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    path = file->path();
  } else if (const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    path = system->path1();
  }
  // An error that names no path cannot be tied to the library, so it keeps its own words.
  if (path.empty() || !isInLibrary(path)) return std::nullopt;
  return libraryRefusal(*refusal);
}

}  // namespace

// The base class is initialized before the members, so format reads both texts before they are
// moved from.
UserFacingError::UserFacingError(std::string title, std::string message,
                                 std::optional<std::string> recovery)
    : Error(fmt::format("{}: {}", title, message)),
      title_(std::move(title)),
      message_(std::move(message)),
      recovery_(std::move(recovery)) {}

UserFacingError UserFacingError::timedOut() {
  return UserFacingError("Timed out", "The server did not respond in time.",
                         "Try again in a moment.");
}

UserFacingError UserFacingError::from(const std::exception& error) {
  // Tested first, so converting an already converted error changes nothing.
  if (const auto* own = dynamic_cast<const UserFacingError*>(&error)) return *own;
  if (const auto* network = dynamic_cast<const NetworkError*>(&error)) {
    if (auto fixed = fixedTexts(*network)) return *fixed;
  }
  if (dynamic_cast<const Cancelled*>(&error)) return cancelled();
  if (const auto* refusal = dynamic_cast<const DriveRefusal*>(&error)) return refusal->userFacing();
  if (auto refused = libraryRefusalTexts(error)) return *refused;
  // EFBIG is not among the numbers writeRefusalOf maps, so a too large write passes the library
  // test above unclaimed and is caught here.
  if (const auto* file = dynamic_cast<const FileError*>(&error);
      file && file->isWritePastLargestFile()) {
    return DriveRefusal::tooLarge(file->path()).userFacing();
  }
  return somethingWentWrong(error.what());
}

UserFacingError UserFacingError::from(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the type behind the pointer is recovered. A null pointer throws nothing
    // and, like an exception not derived from std::exception, falls to the generic text below.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return from(caught);
  } catch (...) {
  }
  return somethingWentWrong(nullptr);
}

}  // namespace lh

std::size_t std::hash<lh::UserFacingError>::operator()(
    const lh::UserFacingError& error) const noexcept {
  const std::hash<std::string> text;
  std::size_t seed = 0;
  const auto feed = [&seed](std::size_t value) {
    // Each step mixes in the seed so far, so the order of the feeds matters: the same two texts
    // swapped between title and message normally hash differently.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  feed(text(error.title()));
  feed(text(error.message()));
  // Equality tells an absent recovery from an empty one; the marker feeds that difference into the
  // hash too.
  feed(error.recovery() ? 1 : 0);
  if (error.recovery()) feed(text(*error.recovery()));
  return seed;
}
