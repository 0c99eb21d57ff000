/*
 * Captures standard error to check the exact lines that the category loggers write, how control
 * characters are escaped, and that two threads asking for the same logger get one object.
 */
#include "core/storage/Log.h"

#include <gtest/gtest.h>

#include <thread>

namespace lh {
namespace {

TEST(Log, EachLoggerWritesOneLineWithItsCategory) {
  struct Case {
    const Log::Logger& logger;
    const char* category;
  };
  const Case cases[] = {{Log::app(), "app"},         {Log::updates(), "updates"},
                        {Log::process(), "process"}, {Log::llm(), "llm"},
                        {Log::kiwix(), "kiwix"},     {Log::youtube(), "youtube"},
                        {Log::pages(), "pages"},     {Log::db(), "db"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    c.logger.info("{} started on port {}", "kiwix-serve", 8765);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        fmt::format("com.larkspurhold.app {} info kiwix-serve started on port 8765\n", c.category));
  }
}

TEST(Log, HelperOutputWithLineBreaksAndEscapesStaysOneLine) {
  testing::internal::CaptureStderr();
  // Line breaks and the escape byte come out as visible text, so a message cannot begin a line of
  // its own; the tab passes unchanged.
  Log::process().error("{}", "first\nsecond\r\x1b[31mred\ttab");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "com.larkspurhold.app process error first\\nsecond\\r\\x1b[31mred\ttab\n");
}

TEST(Log, ConcurrentFirstUseMakesOneLogger) {
  const Log::Logger* seen[2] = {};
  std::thread first([&] { seen[0] = &Log::llm(); });
  std::thread second([&] { seen[1] = &Log::llm(); });
  // Both joins must come before `seen` is read, since nothing else orders the threads' writes.
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->category(), "llm");
}

}  // namespace
}  // namespace lh
