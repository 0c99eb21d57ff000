/*
 * Writes files to disk, runs ZimValidator::validate on them and compares the whole Verdict, its
 * wording included. The parameterized cases start from the bytes of the valid field guide archive;
 * patch and pointPastTheEnd return functions that change header fields, and the test body applies
 * them just before the file is written. Separate tests take ready-made books with their damaged
 * copies, paths that are not regular files, and the parsing of kiwix-serve output. The order of
 * the validator's checks is part of what is tested, so reordering them there can change the
 * expected texts here.
 */
#include "core/reference/ZimValidator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "tests/core/reference/FifoWatchdog.h"
#include "tests/fixtures/TestZims.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using ZimValidator::Verdict;

std::string pastTheEnd(const std::string& table) {
  return table + " points past the end of the file (truncated download?)";
}
const std::string checksumMissing = "checksum block missing — the file is truncated or was changed";

// Stores the low `width` bytes of value, lowest byte first, whatever the byte order of the host.
// Value 0x0102 with width 4 becomes 02 01 00 00. It overwrites in place and never grows the
// string, so offset + width must stay within bytes.size().
void putLE(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

struct HeaderCase {
  const char* what;
  // Turns the bytes of a real, valid ZIM archive into the file under test.
  std::function<std::string(std::string)> make;
  // Compared as a whole, so a file refused for another reason than the expected one fails the
  // case.
  Verdict expected;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as a dump of the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.what; }

class ZimValidatorHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(ZimValidatorHeaderTest, GivesTheFirstFailedTest) {
  SCOPED_TRACE(GetParam().what);
  const test::TempDir dir;
  const auto file = dir / "book.zim";
  test::writeFile(file, GetParam().make(test::readFile(test::TestZims::fieldGuide())));
  EXPECT_EQ(ZimValidator::validate(file), GetParam().expected);
}

// The returned function captures its arguments by copy, because it runs long after this call has
// ended, when the test body applies it to the archive.
std::function<std::string(std::string)> patch(std::size_t offset, std::uint64_t value, int width) {
  return [=](std::string bytes) {
    putLE(bytes, offset, value, width);
    return bytes;
  };
}

// Sets the position at `offset` to the file's size (the first byte past its end).
std::function<std::string(std::string)> pointPastTheEnd(std::size_t offset) {
  return [=](std::string bytes) {
    // The size is taken when the function runs, as the archive's length is not known while the
    // case table is being built. Valid positions end at size - 1, so this is the smallest position
    // out of range.
    putLE(bytes, offset, bytes.size(), 8);
    return bytes;
  };
}

// Each case is named by its index, since test names may not hold the spaces found in `what`. In
// the last case the checksum position is 2^64 - 9: adding 9 or more to it wraps round to a small
// number, so a plain "position + length <= size" test would accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZimValidatorHeaderTest,
    testing::Values(
        HeaderCase{"valid", [](std::string b) { return b; }, Verdict::ok()},
        HeaderCase{"empty", [](std::string) { return std::string(); },
                   Verdict::damaged("file is empty or truncated")},
        HeaderCase{"a perfect header and nothing else",
                   [](std::string b) { return b.substr(0, 80); },
                   Verdict::damaged("file is empty or truncated")},
        HeaderCase{"an HTML page",
                   [](std::string) {
                     // This page is 86 bytes long, more than the 80 that still count as truncated
                     // above, so the check gets as far as the magic number.
                     return std::string(
                         "<!DOCTYPE html><html><head><title>Download</title></head>"
                         "<body>Not found</body></html>");
                   },
                   Verdict::damaged("not a ZIM file (bad magic number)")},
        HeaderCase{"a PDF", [](std::string) { return "%PDF-1.7\n" + std::string(200, 'x'); },
                   Verdict::damaged("not a ZIM file (bad magic number)")},
        HeaderCase{"no articles", patch(24, 0, 4), Verdict::damaged("header reports no articles")},
        HeaderCase{"no clusters", patch(28, 0, 4), Verdict::damaged("header reports no articles")},
        HeaderCase{"path index past the end", pointPastTheEnd(32),
                   Verdict::damaged(pastTheEnd("path index"))},
        HeaderCase{"cluster index past the end", pointPastTheEnd(48),
                   Verdict::damaged(pastTheEnd("cluster index"))},
        HeaderCase{"download cut after the MIME list position",
                   [](std::string b) {
                     // Here the position lies well beyond the end instead of exactly on it, as
                     // when the header describes a longer file than the one that arrived.
                     putLE(b, 56, b.size() + 5000, 8);
                     return b;
                   },
                   Verdict::damaged(pastTheEnd("MIME list"))},
        HeaderCase{"title index past the end", pointPastTheEnd(40),
                   Verdict::damaged(pastTheEnd("title index"))},
        HeaderCase{"title index checked only after the other three",
                   [](std::string b) {
                     // Both positions are out of range and the verdict names the MIME list, which
                     // shows that the title index is looked at later.
                     putLE(b, 40, b.size(), 8);
                     putLE(b, 56, b.size(), 8);
                     return b;
                   },
                   Verdict::damaged(pastTheEnd("MIME list"))},
        HeaderCase{"no title index", patch(40, std::numeric_limits<std::uint64_t>::max(), 8),
                   Verdict::ok()},
        HeaderCase{"one byte appended", [](std::string b) { return b + '\0'; },
                   Verdict::damaged(checksumMissing)},
        HeaderCase{"one byte removed", [](std::string b) { return b.substr(0, b.size() - 1); },
                   Verdict::damaged(checksumMissing)},
        HeaderCase{"checksum position that overflows",
                   patch(72, std::numeric_limits<std::uint64_t>::max() - 8, 8),
                   Verdict::damaged(checksumMissing)}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ZimValidatorTest, JudgesTheBuiltBooksAndTheirDamagedCopies) {
  using test::TestZims::damaged;
  // The whole path is stored because the books and the damaged copies come from different helpers.
  const struct {
    std::filesystem::path file;
    Verdict expected;
  } cases[] = {
      {test::TestZims::fieldGuide(), Verdict::ok()},
      {test::TestZims::encyclopedia(), Verdict::ok()},
      {test::TestZims::noFullText(), Verdict::ok()},
      // Refused by kiwix-serve, but its header is sound: only the server can tell.
      {damaged("damaged-body.zim"), Verdict::ok()},
      {damaged("truncated.zim"), Verdict::damaged(pastTheEnd("path index"))},
      {damaged("bad-magic.zim"), Verdict::damaged("not a ZIM file (bad magic number)")},
      {damaged("bad-checksum-position.zim"), Verdict::damaged(checksumMissing)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZimValidator::validate(c.file), c.expected) << c.file;
  }
}

TEST(ZimValidatorTest, UnreadableFilesAreDamagedNotErrors) {
  const test::TempDir dir;
  // A missing file has to come back as a verdict; an exception thrown here would fail the test.
  EXPECT_EQ(ZimValidator::validate(dir / "missing.zim"), Verdict::damaged("cannot be opened"));
}

TEST(ZimValidatorTest, AnythingButARegularFileCannotBeOpenedAndNeverBlocks) {
  const test::TempDir dir;
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and
  // nothing here does.
  ASSERT_EQ(::mkfifo((dir / "x.zim").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "y.zim");
  // Reading /dev/zero never reaches an end, so the type of the link's target has to decide before
  // any attempt to read the whole file.
  std::filesystem::create_symlink("/dev/zero", dir / "device.zim");
  std::filesystem::create_symlink(test::TestZims::fieldGuide(), dir / "linked.zim");
  const struct {
    const char* name;
    Verdict expected;
  } cases[] = {
      {"x.zim", Verdict::damaged("cannot be opened")},  // a FIFO nobody writes to
      {"y.zim", Verdict::damaged("cannot be opened")},  // a folder
      {"device.zim", Verdict::damaged("cannot be opened")},
      {"linked.zim", Verdict::ok()},  // a link to a regular file is that file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up before validate, the call that could get stuck on the FIFO. If released() is true
    // afterwards, the check is taken to have waited.
    const test::FifoWatchdog watchdog(dir / "x.zim");
    EXPECT_EQ(ZimValidator::validate(dir / c.name), c.expected);
    EXPECT_FALSE(watchdog.released()) << "the check waited for a writer";
  }
}

// The first complete message wins when there are several. Empty quotes give an empty path, which
// differs from nullopt: that means no complete message was found, as with the line cut short
// before its closing quote.
TEST(ZimValidatorTest, ReadsTheRejectedPathOutOfKiwixServeOutput) {
  const struct {
    const char* output;
    std::optional<std::string> path;
  } cases[] = {
      {"Unable to add the ZIM file '/lib/zim/my book.zim' to the internal library.",
       "/lib/zim/my book.zim"},
      {"\nAssertion failed at ../src/cluster.cpp:123\n new_offset >= offset\n"
       "Unable to add the ZIM file '/z/b.zim' to the internal library.\n"
       "Unable to add the ZIM file '/z/c.zim' to the internal library.",
       "/z/b.zim"},
      {"Unable to add the ZIM file '' to the internal library.", ""},
      {"Unable to add the ZIM file '/z/cut-short", std::nullopt},
      {"The Kiwix server is running and can be accessed in the local network at: "
       "http://127.0.0.1:8765/",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZimValidator::rejectedFilePath(c.output), c.path) << c.output;
  }
}

}  // namespace
}  // namespace lh
