// The index of a library on a drive that takes no writes: a real small drive (a tmpfs, or an
// exFAT stick through exfat-fuse, in a private mount namespace) filled to its last block, or
// remounted read-only, holding what a quit, a crash or an older version of the app left. Every
// committed row must read, nothing may be written, and once the drive takes writes again the index
// opens as before.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/storage/IndexDatabase.h"
#include "core/storage/UserFacingError.h"
#include "core/storage/WriteRefusal.h"
#include "tests/support/FillableDrive.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Value = SQLiteDatabase::Value;

constexpr int committedRows = 40;

// What was left beside the index when the drive stopped taking writes.
enum class Left {
  nothing,                // the app quit: the log was folded into the file and removed
  logAndSharedMemory,     // the app was killed: rows committed to the log only
  logOnly,                // killed, and the shared-memory file lost since
  olderSchemaAndNothing,  // an older version's index, which this version would migrate
};

struct Case {
  const char* name;
  WriteRefusal drive;
  Left left;
  // The log of a killed app may still have room, in its last block, for the migration's one
  // row: the index then opens for writing, and only larger writes are refused.
  bool indexMayTakeWrites = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Commits the rows, each in its own transaction, and quits or is killed as `left` says.
void writeIndex(const fs::path& file, Left left) {
  if (left == Left::olderSchemaAndNothing) {
    SQLiteDatabase old(file.string());
    old.execute(test::readFile(test::fixturesDir() / "index" / "first-schema.sql"));
    for (int row = 0; row < committedRows; ++row) {
      old.execute("INSERT INTO kv(key, value) VALUES (?, ?)",
                  {Value::text("row-" + std::to_string(row)), Value::text("committed")});
    }
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      IndexDatabase index(file);
      // The log keeps every commit until the app would fold it in at its next quiet moment.
      index.db()->execute("PRAGMA wal_autocheckpoint=0");
      for (int row = 0; row < committedRows; ++row) {
        index.set("committed", "row-" + std::to_string(row));
      }
      // Killed: nothing is folded in, the log and its shared memory stay as they are.
      if (left != Left::nothing) ::_exit(0);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (left == Left::logOnly) fs::remove(file.string() + "-shm");
  if (left != Left::nothing) {
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
  }
}

class IndexOnUnwritableDrive : public ::testing::TestWithParam<std::tuple<test::DriveKind, Case>> {
};

TEST_P(IndexOnUnwritableDrive, ReadsEveryCommittedRowWritesNothingAndOpensAsBeforeOnceWritable) {
  test::TempDir work;
  LH_WITH_FILLABLE_DRIVE(drive, std::get<test::DriveKind>(GetParam()), work.path());
  // A private copy, where one is made, goes into this folder and must leave it empty.
  const fs::path temporary = work / "tmp";
  fs::create_directories(temporary);
  ::setenv("TMPDIR", temporary.c_str(), 1);

  const Case& c = std::get<Case>(GetParam());
  const fs::path file = drive->root() / "index" / "library.sqlite";
  fs::create_directories(file.parent_path());
  writeIndex(file, c.left);
  if (::testing::Test::HasFatalFailure()) return;

  if (c.drive == WriteRefusal::driveFull) {
    drive->fill();
  } else {
    drive->makeReadOnly();
  }
  {
    IndexDatabase index(file);
    if (!c.indexMayTakeWrites || index.readOnlyBecause()) {
      EXPECT_EQ(index.readOnlyBecause(), c.drive);
    }
    SQLiteDatabase& db = *index.db();
    EXPECT_EQ(db.scalar("SELECT count(*) FROM kv WHERE key LIKE 'row-%' AND value = 'committed'"),
              Value::integer(committedRows));
    // An older index reads as a current one: the added columns with their defaults.
    if (c.left == Left::olderSchemaAndNothing) {
      ASSERT_EQ(index.zimBooks().size(), 1u);
      EXPECT_EQ(index.zimBooks().front().title, "Wikipedia");
      EXPECT_EQ(db.scalar("SELECT kind FROM documents"), Value::text("pdf"));
    }

    try {
      index.set(std::string(1 << 20, 'x'), "row-new");
      ADD_FAILURE() << "a write went through";
    } catch (const SQLiteDatabase::SQLiteError& error) {
      EXPECT_EQ(error.writeRefusal(), c.drive) << error.what();
      EXPECT_EQ(UserFacingError::from(error), libraryRefusal(c.drive));
    }
    EXPECT_EQ(index.string("row-new"), std::nullopt);
  }
  EXPECT_TRUE(fs::is_empty(temporary)) << "a private copy was left behind";

  if (c.drive == WriteRefusal::driveFull) {
    drive->makeRoom();
  } else {
    drive->makeWritable();
  }
  IndexDatabase index(file);
  EXPECT_EQ(index.readOnlyBecause(), std::nullopt);
  index.set("written", "row-new");
  EXPECT_EQ(index.db()->scalar("SELECT count(*) FROM kv WHERE value = 'committed'"),
            Value::integer(committedRows));
  EXPECT_EQ(index.string("row-new"), "written");
}

INSTANTIATE_TEST_SUITE_P(
    Drives, IndexOnUnwritableDrive,
    ::testing::Combine(
        test::everyDriveKind(),
        ::testing::Values(
            Case{"FullAfterAQuit", WriteRefusal::driveFull, Left::nothing},
            Case{"FullAfterAKill", WriteRefusal::driveFull, Left::logAndSharedMemory, true},
            Case{"FullWithTheLogAlone", WriteRefusal::driveFull, Left::logOnly},
            Case{"FullWithAnOlderIndex", WriteRefusal::driveFull, Left::olderSchemaAndNothing},
            Case{"ReadOnlyAfterAQuit", WriteRefusal::driveReadOnly, Left::nothing},
            Case{"ReadOnlyAfterAKill", WriteRefusal::driveReadOnly, Left::logAndSharedMemory},
            Case{"ReadOnlyWithTheLogAlone", WriteRefusal::driveReadOnly, Left::logOnly},
            Case{"ReadOnlyWithAnOlderIndex", WriteRefusal::driveReadOnly,
                 Left::olderSchemaAndNothing})),
    [](const ::testing::TestParamInfo<std::tuple<test::DriveKind, Case>>& info) {
      return std::string(std::get<Case>(info.param).name) + "On" +
             test::nameOf(std::get<test::DriveKind>(info.param));
    });

}  // namespace
}  // namespace lh
