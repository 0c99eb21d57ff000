#include "core/storage/LazyLibrary.h"

#include <gtest/gtest.h>

#include <string>

#include "core/storage/UserFacingError.h"

namespace lh {
namespace {

// A library that is not on this computer, or lacks the function asked for, fails that one use
// with an error naming the library, every time it is asked for.
TEST(LazyLibrary, AMissingLibraryOrFunctionIsAnErrorNamingTheLibrary) {
  struct Case {
    const char* soname;
    const char* function;
    const char* named;  // what the message must name besides the library
  };
  const Case cases[] = {
      {"liblarkspurhold-absent.so.7", "absent_function", "liblarkspurhold-absent.so.7"},
      {"libc.so.6", "larkspurhold_absent_function", "larkspurhold_absent_function"},
  };
  for (const Case& testCase : cases) {
    LazyLibrary library(testCase.soname);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        library.function<void()>(testCase.function);
        ADD_FAILURE() << testCase.soname << " " << testCase.function << " was found";
      } catch (const LibraryUnavailable& error) {
        EXPECT_EQ(error.library(), testCase.soname);
        const std::string message = UserFacingError::from(error).message();
        EXPECT_NE(message.find(testCase.soname), std::string::npos) << message;
        EXPECT_NE(message.find(testCase.named), std::string::npos) << message;
      }
    }
  }
}

}  // namespace
}  // namespace lh
