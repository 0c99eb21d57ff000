#pragma once
// The one form in which a failure reaches the user: a short title, a message of one or two
// sentences and, when there is something useful to suggest, a recovery text.
//
// Services throw it directly where they know what went wrong; at the screen boundary every other
// error is converted with `UserFacingError::from`, which gives network failures fixed texts and
// every other error the title "Something went wrong" with the error's own description.
//
// It is an immutable value and may be passed between threads freely. what() is the title and the
// message joined by ": " (the error's localized description).

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/storage/Error.h"

namespace lh {

class UserFacingError : public Error {
 public:
  UserFacingError(std::string title, std::string message,
                  std::optional<std::string> recovery = std::nullopt);

  // Converts any error, in this order:
  // 1. a UserFacingError is returned unchanged;
  // 2. a NetworkError whose URL error code is one of the fixed rows gets that row's texts:
  //    cannot find host, DNS lookup failed, cannot connect, connection lost, not connected
  //    -> "No connection"; timed out -> "Timed out"; cancelled -> "Cancelled". A peer on the
  //    loopback address (a helper program of this app) is never given the "No connection"
  //    texts, which would name the update service and the user's internet connection: it takes
  //    the generic form of step 6 with libcurl's description;
  // 3. lh::Cancelled, the one cancellation of the system, gets the "Cancelled" texts;
  // 4. a DriveRefusal gets its own texts, which name the drive's rule (DriveRefusal.h), and so
  //    does a FileError of a write the drive refused as too large (EFBIG): the texts of
  //    DriveRefusal::tooLarge of its path, which name the drive holding the file's folder;
  // 5. a write refused because the library's drive is full or read-only (WriteRefusal.h): an
  //    SQLiteError carrying the refusal, a LibraryWriteRefused, or a FileError or filesystem
  //    error of ENOSPC, EDQUOT or EROFS on a file inside a library folder, gets the texts of
  //    libraryRefusal (one message for every refused write, the same as the library's banner);
  // 6. anything else: "Something went wrong", the error's what() as message (the generic
  //    wording when it is empty), no recovery.
  static UserFacingError from(const std::exception& error);
  // The same for a caught exception of any type (a non-standard one gets the generic wording).
  static UserFacingError from(const std::exception_ptr& error);
  // The fixed "Timed out" texts, for a wait the app timed itself (a web page's load).
  static UserFacingError timedOut();

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& recovery() const { return recovery_; }

  // The localized-error view: title + ": " + message; the recovery; no reason, no help anchor.
  std::string errorDescription() const { return what(); }
  const std::optional<std::string>& recoverySuggestion() const { return recovery_; }
  std::optional<std::string> failureReason() const { return std::nullopt; }
  std::optional<std::string> helpAnchor() const { return std::nullopt; }

  // Equal when titles, messages and recoveries are equal; an absent recovery differs from an
  // empty one.
  bool operator==(const UserFacingError& other) const {
    return title_ == other.title_ && message_ == other.message_ && recovery_ == other.recovery_;
  }

 private:
  std::string title_;
  std::string message_;
  std::optional<std::string> recovery_;
};

// The message given to an error that has no description of its own.
inline constexpr const char* genericErrorDescription = "The operation could not be completed.";

}  // namespace lh

// Feeds the title, the message, a presence marker for the recovery and the recovery when present.
template <>
struct std::hash<lh::UserFacingError> {
  std::size_t operator()(const lh::UserFacingError& error) const noexcept;
};
