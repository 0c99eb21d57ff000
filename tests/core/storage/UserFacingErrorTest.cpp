/*
 * These tests turn failures of several kinds into the title, message and optional recovery advice
 * a user reads, and compare the result as a whole. Most of them pass an error to
 * UserFacingError::from, either as a std::exception or as an exception_ptr, and expect one of the
 * fixed texts or a generic "Something went wrong" that carries the error's own description.
 * Network errors are told apart by their libcurl code and by whether the peer is on the loopback
 * address, file errors by their error number and by whether the path lies in a library. The fixed
 * texts shared by several tests are constants at the top.
 */
#include "core/storage/UserFacingError.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <unordered_set>

#include "core/storage/FileError.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/NetworkError.h"
#include "core/storage/WriteRefusal.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Equality covers the title, the message and the recovery text, so these constants have to match
// the converted errors word for word.
const UserFacingError noConnection(
    "No connection", "The update service could not be reached.",
    "Check your internet connection and try again. Your existing library keeps working offline.");
const UserFacingError timedOut("Timed out", "The server did not respond in time.",
                               "Try again in a moment.");
const UserFacingError cancelled("Cancelled", "The operation was cancelled.");

TEST(UserFacingError, EqualityAndHashIncludeWhetherRecoveryIsPresent) {
  // An empty recovery text is not the same as none: the first error has one that is "", the second
  // has no value at all.
  const UserFacingError withEmpty("T", "M", "");
  const UserFacingError without("T", "M");
  EXPECT_NE(withEmpty, without);
  EXPECT_EQ(without, UserFacingError("T", "M"));
  // The braces build a second, separate object with equal texts. Equal values must give equal
  // hashes, or the set below would keep duplicates.
  EXPECT_EQ(std::hash<UserFacingError>{}(without), std::hash<UserFacingError>{}({"T", "M"}));
  const std::unordered_set<UserFacingError> banners{withEmpty, without, UserFacingError("T", "M")};
  // Three values go in and two stay: the third equals the second, while the one with the empty
  // recovery text counts as different.
  EXPECT_EQ(banners.size(), 2u);
}

TEST(UserFacingError, LocalizedViewJoinsTitleAndMessage) {
  // what() gives a C string, so the characters are compared here and not the pointers.
  EXPECT_STREQ(cancelled.what(), "Cancelled: The operation was cancelled.");
  EXPECT_EQ(cancelled.errorDescription(), "Cancelled: The operation was cancelled.");
  EXPECT_FALSE(cancelled.recoverySuggestion());
  EXPECT_EQ(timedOut.recoverySuggestion(), "Try again in a moment.");
  EXPECT_FALSE(timedOut.failureReason());
  EXPECT_FALSE(timedOut.helpAnchor());
}

TEST(UserFacingError, ConvertingOneKeepsItUnchanged) {
  const UserFacingError original("Checksum mismatch", "x did not match.", "Retry.");
  // The reference hides the real type, so the conversion has to recognise a UserFacingError from
  // the object behind it. Without that, the error would be wrapped in the generic form and lose
  // its title and its advice.
  const std::exception& asException = original;
  EXPECT_EQ(UserFacingError::from(asException), original);
  // The exception_ptr overload has to keep the error unchanged as well.
  EXPECT_EQ(UserFacingError::from(std::make_exception_ptr(original)), original);
}

// Each libcurl failure of a remote peer, with the texts the user reads.
TEST(UserFacingError, NetworkFailuresOfRemotePeersGetTheFixedTexts) {
  struct Case {
    CURLcode code;
    // Several libcurl codes may share one number: both failures to resolve a name give -1003, and
    // a broken send and a broken receive both give -1005.
    int urlCode;
    std::optional<UserFacingError> expected;  // absent: the generic form with libcurl's text
  };
  // The number does not decide the text by itself. Codes -1003, -1004 and -1005 lead to the
  // connection text, -1001 and -999 have texts of their own, and the others listed take the
  // generic form.
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, -1003, noConnection},
      {CURLE_COULDNT_RESOLVE_PROXY, -1003, noConnection},
      {CURLE_COULDNT_CONNECT, -1004, noConnection},
      {CURLE_GOT_NOTHING, -1005, noConnection},
      {CURLE_SEND_ERROR, -1005, noConnection},
      {CURLE_RECV_ERROR, -1005, noConnection},
      {CURLE_PARTIAL_FILE, -1005, noConnection},
      {CURLE_OPERATION_TIMEDOUT, -1001, timedOut},
      {CURLE_ABORTED_BY_CALLBACK, -999, cancelled},
      {CURLE_UNSUPPORTED_PROTOCOL, -1002, std::nullopt},
      {CURLE_URL_MALFORMAT, -1000, std::nullopt},
      {CURLE_TOO_MANY_REDIRECTS, -1007, std::nullopt},
      {CURLE_PEER_FAILED_VERIFICATION, -1202, std::nullopt},
      {CURLE_SSL_CONNECT_ERROR, -1200, std::nullopt},
      {CURLE_WRITE_ERROR, -3003, std::nullopt},
      {CURLE_RANGE_ERROR, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    // No detail text is passed, so the generic form has to fall back on libcurl's own description
    // of the code.
    const NetworkError error(c.code, /*peerIsLoopback=*/false);
    EXPECT_EQ(error.urlErrorCode(), c.urlCode) << c.code;
    const auto converted = UserFacingError::from(error);
    const auto expected =
        c.expected.value_or(UserFacingError("Something went wrong", curl_easy_strerror(c.code)));
    EXPECT_EQ(converted, expected) << c.code;
  }
}

// A helper of this app on the loopback address that cannot be reached is not the update
// service, and the user's internet connection has nothing to do with it.
TEST(UserFacingError, UnreachableLoopbackHelperIsNotCalledAMissingConnection) {
  struct Case {
    CURLcode code;
    UserFacingError expected;
  };
  // The same two codes that give the connection text for a remote peer take the generic form here.
  // A timeout and a cancellation read the same for both kinds of peer, and the detail text is not
  // used for them.
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT,
       {"Something went wrong", "Failed to connect to 127.0.0.1 port 8766: Connection refused"}},
      {CURLE_RECV_ERROR,
       {"Something went wrong", "Failed to connect to 127.0.0.1 port 8766: Connection refused"}},
      {CURLE_OPERATION_TIMEDOUT, timedOut},
      {CURLE_ABORTED_BY_CALLBACK, cancelled},
  };
  for (const auto& c : cases) {
    // The detail ends in a line break and the expected message does not, so it has to be trimmed
    // on the way to the user.
    const NetworkError error(c.code, /*peerIsLoopback=*/true,
                             "Failed to connect to 127.0.0.1 port 8766: Connection refused\n");
    EXPECT_EQ(UserFacingError::from(error), c.expected) << c.code;
  }
}

// A real transfer to a loopback port where nothing listens, thrown as a libcurl client does.
TEST(UserFacingError, RealRefusedLoopbackTransferTakesTheGenericForm) {
  // The socket is bound but never put into the listening state. It serves only to have the system
  // pick a port.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, which asks the system for any free one. getsockname then
  // writes the chosen port back into the same structure.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(listener);  // the port is now free and nothing listens on it
  const std::string url = fmt::format("http://127.0.0.1:{}/health", ntohs(address.sin_port));

  CURL* curl = curl_easy_init();
  // libcurl writes into this buffer during the transfer, so it must live at least as long as the
  // handle uses it. It starts empty in case nothing is written.
  char errorBuffer[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  // The "*" turns proxies off for every host. A proxy set in the environment would otherwise take
  // the request and change the result.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const CURLcode code = curl_easy_perform(curl);
  // Cleaned up before the assertion, which returns from the test when it fails and would leak the
  // handle.
  curl_easy_cleanup(curl);
  ASSERT_EQ(code, CURLE_COULDNT_CONNECT);

  try {
    // The loopback flag is derived from the URL here, so this covers the whole path from a URL to
    // the text.
    throw NetworkError(code, isLoopbackURL(url), errorBuffer);
  } catch (const std::exception& error) {
    const auto converted = UserFacingError::from(error);
    EXPECT_EQ(converted.title(), "Something went wrong");
    // The port appears only in the text libcurl wrote for this transfer. Finding it shows that the
    // detail was used and not the general description of the code.
    EXPECT_NE(converted.message().find(std::to_string(ntohs(address.sin_port))), std::string::npos)
        << converted.message();
    EXPECT_FALSE(converted.recovery());
  }
}

TEST(UserFacingError, OtherErrorsAreSomethingWentWrongWithTheirDescription) {
  EXPECT_EQ(UserFacingError::from(Error("database is locked")),
            UserFacingError("Something went wrong", "database is locked"));
  // An error with an empty description still needs a message the user can read, so a fixed
  // sentence stands in for it.
  EXPECT_EQ(UserFacingError::from(Error("")),
            UserFacingError("Something went wrong", "The operation could not be completed."));
  // A thrown int is not a std::exception and has no description to ask for. It gets the same fixed
  // sentence.
  EXPECT_EQ(UserFacingError::from(std::make_exception_ptr(42)),
            UserFacingError("Something went wrong", "The operation could not be completed."));
  // A cancellation is recognised by its type and keeps its own title.
  EXPECT_EQ(UserFacingError::from(Cancelled()), cancelled);
}

// A write the drive refused is the library's refusal only where it is the library's: a file in
// a library folder, the library's index, a write refused up front. A full backup drive is not
// the library's drive.
TEST(UserFacingError, AWriteRefusedInsideALibraryTakesTheLibrarysTexts) {
  test::TempDir dir;
  const LibraryLayout library(dir / "Library");
  // The conversion is given the error alone and not the library, so the folders have to exist on
  // disk before the cases below are built.
  library.createIfNeeded();
  const auto stored = library.documentsFolder() / "manual.pdf";
  // Ends in the same "documents/manual.pdf" as the stored file, so the name of the folder is not
  // enough to make a path the library's. Neither file is created, as only the paths matter.
  const auto elsewhere = dir / "Backup" / "documents" / "manual.pdf";
  const UserFacingError full = libraryRefusal(WriteRefusal::driveFull);
  const UserFacingError readOnly = libraryRefusal(WriteRefusal::driveReadOnly);
  // Builds the standard library's own error for a path, to show that it is treated like a
  // FileError with the same number.
  const auto systemError = [](int number, const std::filesystem::path& path) {
    return std::filesystem::filesystem_error("copy", path,
                                             std::error_code(number, std::generic_category()));
  };
  // Both the number and the place have to fit. ENOSPC outside the library stays generic, and so
  // does EIO inside it. The refusal up front has no path and needs none.
  const struct {
    const char* what;
    UserFacingError told;
    UserFacingError expected;
  } cases[] = {
      {"a copy into the library that ran out of room",
       UserFacingError::from(FileError("write", stored, ENOSPC)), full},
      {"a quota reached", UserFacingError::from(FileError("write", stored, EDQUOT)), full},
      {"a folder made on a read-only drive",
       UserFacingError::from(FileError("create the folder", library.mapsFolder(), EROFS)),
       readOnly},
      {"a library file removed on a read-only drive",
       UserFacingError::from(systemError(EROFS, stored)), readOnly},
      {"a write refused up front",
       UserFacingError::from(LibraryWriteRefused(WriteRefusal::driveFull)), full},
      {"a full backup drive", UserFacingError::from(FileError("write", elsewhere, ENOSPC)),
       UserFacingError("Something went wrong", FileError("write", elsewhere, ENOSPC).what())},
      {"another failure in the library", UserFacingError::from(FileError("write", stored, EIO)),
       UserFacingError("Something went wrong", FileError("write", stored, EIO).what())},
  };
  for (const auto& c : cases) EXPECT_EQ(c.told, c.expected) << c.what;
  EXPECT_TRUE(full.message().starts_with("The library's drive is full."));
  EXPECT_TRUE(readOnly.message().starts_with("The library's drive is read-only."));
}

TEST(NetworkError, RecognisesLoopbackHosts) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8766/health", true},
      {"http://127.10.0.3/", true},
      {"http://localhost:8765/catalog", true},
      {"http://LOCALHOST/", true},
      {"http://[::1]:8765/", true},
      {"https://updates.example.org/updates/", false},
      {"http://128.0.0.1/", false},
      {"http://192.168.1.4:8765/", false},
      {"http://localhost.example.org/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackURL(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace lh
