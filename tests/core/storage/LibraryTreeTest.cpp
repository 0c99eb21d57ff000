/*
 * Exercises LibraryTree on real temporary folders, checking that its operations stay inside the
 * library root and do not follow symbolic links below it. LibraryBesideVictim builds a library
 * next to a folder of foreign files and can swap one library folder for a link to them. The link
 * tests take a digest of the foreign folder before acting and compare it afterwards, so a refusal
 * that comes after a change still fails. Refusals are told apart by type and errno: LinkInLibrary
 * for links, FileError for bad paths, unsuitable files and folders nested too deep.
 */
#include "core/storage/LibraryTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// A library beside a folder "victim" of the user's own files; `linkedFolder`, when given, is a
// link to the victim instead of a folder (relative or absolute, as a stranger's drive may hold).
struct LibraryBesideVictim {
  // Declared first because root and victim are built from it, and members are initialised in
  // declaration order.
  test::TempDir temporary;
  fs::path root = temporary / "library";
  fs::path victim = temporary / "victim";

  explicit LibraryBesideVictim(std::string linkedFolder = "", bool absoluteLink = false) {
    test::writeFile(victim / "keep.txt", "the user's own");
    test::writeFile(victim / "sub" / "deeper.txt", "also theirs");
    // Gives "placeNew from" a source that exists, so a refusal there cannot come from a missing
    // file.
    test::writeFile(victim / "a.part", "theirs too");
    LibraryLayout(root).createIfNeeded();
    if (linkedFolder.empty()) return;
    // create_symlink fails when its path is already taken, so the real folder made by
    // createIfNeeded has to go first.
    fs::remove_all(root / linkedFolder);
    // A relative target is resolved from the folder that holds the link, so ../victim in the
    // library root leads to the victim beside the library.
    fs::create_symlink(absoluteLink ? victim : fs::path("../victim"), root / linkedFolder);
  }
};

// One call to try through the link, with a name for the failure trace. `folder` is the linked
// folder as the caller spells it; `outside` is an existing file beside the library, which moveIn
// and copyIn take as their source.
struct Operation {
  std::string name;
  std::function<void(const LibraryTree&, const fs::path& folder, const fs::path& outside)> run;
};

// Every operation on a place inside the linked folder, by relative or absolute path.
std::vector<Operation> operationsThroughFolder() {
  return {
      {"remove", [](auto& tree, auto& folder, auto&) { tree.remove(folder / "keep.txt"); }},
      {"removeAll", [](auto& tree, auto& folder, auto&) { tree.removeAll(folder / "sub"); }},
      {"rename from",
       [](auto& tree, auto& folder, auto&) { tree.rename(folder / "keep.txt", "index/x"); }},
      {"rename to",
       [](auto& tree, auto& folder, auto&) { tree.rename("index/library.sqlite", folder / "x"); }},
      {"rename over",
       [](auto& tree, auto& folder, auto&) { tree.rename("index/y", folder / "keep.txt"); }},
      {"moveIn",
       [](auto& tree, auto& folder, auto& outside) { tree.moveIn(outside, folder / "x"); }},
      {"moveOut",
       [](auto& tree, auto& folder, auto& outside) {
         // The destination lies beside `outside` and does not pass through the link, so only the
         // source path can cause the refusal.
         tree.moveOut(folder / "keep.txt", outside.parent_path() / "gone");
       }},
      {"createFolders",
       [](auto& tree, auto& folder, auto&) { tree.createFolders(folder / "new" / "deeper"); }},
      {"openForWriting replace",
       [](auto& tree, auto& folder, auto&) {
         tree.openForWriting(folder / "keep.txt", LibraryTree::Write::replace);
       }},
      {"openForWriting new",
       [](auto& tree, auto& folder, auto&) {
         // The victim holds no new.txt, so createNew cannot fail merely because the file is
         // already there.
         tree.openForWriting(folder / "new.txt", LibraryTree::Write::createNew);
       }},
      {"writeAtomically",
       [](auto& tree, auto& folder, auto&) { tree.writeAtomically(folder / "keep.txt", "x"); }},
      {"copyIn",
       [](auto& tree, auto& folder, auto& outside) { tree.copyIn(outside, folder / "c"); }},
      {"placeNew from",
       [](auto& tree, auto& folder, auto&) { tree.placeNew(folder / "a.part", "index/x"); }},
      {"placeNew to",
       [](auto& tree, auto& folder, auto&) { tree.placeNew("index/y", folder / "x"); }},
      {"list", [](auto& tree, auto& folder, auto&) { tree.list(folder); }},
      {"kind", [](auto& tree, auto& folder, auto&) { tree.kind(folder / "keep.txt"); }},
      {"openForReading",
       [](auto& tree, auto& folder, auto&) { tree.openForReading(folder / "keep.txt"); }},
  };
}

// Runs the operations for the four combinations of relative or absolute link and relative or
// absolute path. Each run builds its own library, so one operation cannot affect the next.
TEST(LibraryTree, RefusesEveryOperationThroughALinkedFolderAndChangesNothingOutside) {
  for (const bool absoluteLink : {false, true}) {
    for (const bool absolutePath : {false, true}) {
      for (const auto& operation : operationsThroughFolder()) {
        SCOPED_TRACE(operation.name + (absoluteLink ? ", absolute link" : ", relative link") +
                     (absolutePath ? ", absolute path" : ", relative path"));
        LibraryBesideVictim library("documents", absoluteLink);
        // The source of "rename over" and "placeNew to"; it has to exist so that the link is what
        // stops them.
        test::writeFile(library.root / "index" / "y", "library's own");
        const auto outside = library.temporary / "incoming.txt";
        test::writeFile(outside, "from elsewhere");
        const auto before = test::treeDigest(library.victim);
        const LibraryTree tree(library.root);
        const fs::path folder = absolutePath ? library.root / "documents" : fs::path("documents");
        try {
          operation.run(tree, folder, outside);
          // ADD_FAILURE records the failure without leaving the test, so the checks below still
          // show what the operation did outside.
          ADD_FAILURE() << "went through the link";
        } catch (const LinkInLibrary& refusal) {
          // The error names the link and not the requested file, as a full path even when the
          // operation was given a relative one.
          EXPECT_EQ(refusal.link(), library.root / "documents");
          EXPECT_EQ(refusal.errorNumber(), ELOOP);
        }
        EXPECT_EQ(test::treeDigest(library.victim), before);
        EXPECT_TRUE(fs::is_symlink(library.root / "documents")) << "the link itself is left";
        // moveIn must not have used up its source before it noticed the link.
        EXPECT_EQ(test::readFile(outside), "from elsewhere");
      }
    }
  }
}

// Here the parent folder is real and only the last component is a link, so checking the folders on
// the way is not enough: replacing, appending, writing atomically and reading must each refuse the
// link itself.
TEST(LibraryTree, RefusesALinkAtTheFileItWritesOrReads) {
  LibraryBesideVictim library;
  fs::create_symlink(library.victim / "keep.txt", library.root / "pages" / "p.html");
  const LibraryTree tree(library.root);
  const auto before = test::treeDigest(library.victim);
  EXPECT_THROW(tree.openForWriting("pages/p.html", LibraryTree::Write::replace), LinkInLibrary);
  EXPECT_THROW(tree.openForWriting("pages/p.html", LibraryTree::Write::append), LinkInLibrary);
  EXPECT_THROW(tree.writeAtomically("pages/p.html", "x"), LinkInLibrary);
  EXPECT_THROW(tree.openForReading("pages/p.html"), LinkInLibrary);
  EXPECT_EQ(test::treeDigest(library.victim), before);
}

TEST(LibraryTree, RemovesLinksAsLinksAndLeavesWhatTheyPointTo) {
  LibraryBesideVictim library;
  const auto staging = library.root / "staging";
  test::writeFile(staging / ".extract-x" / "file", "work");
  fs::create_symlink(library.victim, staging / ".extract-x" / "to-victim");
  // The three steps up lead from .extract-x to staging, to the library root and to the temporary
  // folder.
  fs::create_symlink("../../../victim/keep.txt", staging / ".extract-x" / "to-file");
  fs::create_symlink(library.victim, staging / "plain-link");
  const auto before = test::treeDigest(library.victim);
  const LibraryTree tree(library.root);

  // The count is the folder itself, `file` and the two links: 1 + 1 + 2 = 4. Nothing behind
  // to-victim is counted, because the link is removed without being entered.
  EXPECT_EQ(tree.removeAll("staging/.extract-x"), 4u);
  EXPECT_TRUE(tree.remove(staging / "plain-link"));
  EXPECT_EQ(test::treeDigest(library.victim), before);
  EXPECT_TRUE(fs::is_empty(staging));
}

TEST(LibraryTree, RefusesPathsThatLeaveTheRootBeforeTouchingAnything) {
  LibraryBesideVictim library;
  const LibraryTree tree(library.root);
  // The digest covers library and victim together, because a refused path must not remove anything
  // inside the library either.
  const auto before = test::treeDigest(library.temporary.path());
  // Such spellings are refused, not resolved: ./documents/x would stay inside the library and
  // still gets EINVAL, as does the empty path.
  for (const fs::path& path : {fs::path("../victim/keep.txt"), fs::path("documents/../../victim"),
                               library.victim / "keep.txt", fs::path("./documents/x"),
                               library.root / ".." / "victim" / "keep.txt", fs::path("")}) {
    SCOPED_TRACE(path.string());
    try {
      tree.removeAll(path);
      ADD_FAILURE() << "accepted";
    } catch (const FileError& refusal) {
      EXPECT_EQ(refusal.errorNumber(), EINVAL);
    }
  }
  EXPECT_EQ(test::treeDigest(library.temporary.path()), before);
}

// A link at the root itself is accepted; the rule against links applies to what lies below it.
// Results are read back through library.root to show that they landed in the real folder.
TEST(LibraryTree, WorksOnPlainFoldersBelowARootReachedThroughALink) {
  LibraryBesideVictim library;
  const auto chosen = library.temporary / "chosen";
  fs::create_symlink(library.root, chosen);
  const LibraryTree tree(chosen);
  const auto incoming = library.temporary / "incoming.pdf";
  test::writeFile(incoming, "pdf bytes");

  tree.createFolders("documents/books/2024");
  tree.copyIn(incoming, "documents/books/2024/a.pdf");
  EXPECT_EQ(test::readFile(library.root / "documents/books/2024/a.pdf"), "pdf bytes");
  EXPECT_THROW(tree.copyIn(incoming, "documents/books/2024/a.pdf"), FileError) << "no overwrite";
  // An absolute path is accepted in the spelling the tree was made with, here through the link.
  tree.writeAtomically(chosen / "documents" / "a.json", "{}");
  EXPECT_EQ(tree.kind("documents/a.json"), LibraryTree::Kind::file);
  tree.rename("documents/a.json", "documents/books/b.json");
  tree.moveOut("documents/books/b.json", library.temporary / "b.json");
  tree.moveIn(library.temporary / "b.json", "index/b.json");
  EXPECT_EQ(test::readFile(library.root / "index/b.json"), "{}");

  auto entries = tree.list("documents/books");
  // b.json has passed through books and left again, so only 2024 remains.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (LibraryTree::Entry{"2024", LibraryTree::Kind::folder}));
  EXPECT_EQ(tree.list("documents/missing"), std::vector<LibraryTree::Entry>{});
  // The parent is missing as well, and that too counts as absence, not as an error.
  EXPECT_EQ(tree.kind("documents/missing/x"), std::nullopt);

  EXPECT_FALSE(tree.remove("documents/nothing"));
  EXPECT_EQ(tree.removeAll("documents/nothing"), 0u);
  // books, 2024 and a.pdf make 3.
  EXPECT_EQ(tree.removeAll("documents/books"), 3u);
  EXPECT_FALSE(fs::exists(library.root / "documents/books"));
  // copyIn leaves its source in place, unlike moveIn.
  EXPECT_TRUE(fs::exists(incoming));
}

// A drive from elsewhere may hold a pipe or a device where a file is expected: reading one
// must neither wait for a writer nor take in more than the caller allows.
TEST(LibraryTree, ReadsOnlyARegularFileWithinItsLimitAndNeverWaits) {
  LibraryBesideVictim library;
  const auto staging = library.root / "staging";
  // The pipe has no writer, so an ordinary blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(::mkfifo((staging / "pipe").c_str(), 0600), 0);
  fs::create_directory(staging / "folder");
  test::writeFile(staging / "ten", "0123456789");
  const LibraryTree tree(library.root);
  // The limit is inclusive: the ten bytes are refused with EFBIG at 9 and read at 10.
  const struct {
    std::string name;
    std::size_t limit;
    int refusal;  // 0: read
  } cases[] = {
      {"pipe", 100, EINVAL},
      {"folder", 100, EINVAL},
      {"ten", 9, EFBIG},
      {"ten", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(tree.readFile("staging/" + c.name, c.limit), "0123456789");
      // Reached only when the read returned, so a case that expects a refusal fails here.
      EXPECT_EQ(c.refusal, 0);
    } catch (const FileError& refusal) {
      EXPECT_EQ(refusal.errorNumber(), c.refusal) << refusal.what();
    }
  }
  EXPECT_THROW(tree.openForReading("staging/pipe"), FileError);
}

// A removal goes as deep as the library's own items ever do, and refuses a folder deeper than
// that without holding a listing for each of its levels.
TEST(LibraryTree, RemovesFoldersUpToTheDepthLimitAndRefusesDeeperOnes) {
  LibraryBesideVictim library;
  const LibraryTree tree(library.root);
  for (const std::size_t depth :
       {LibraryTree::folderDepthLimit, LibraryTree::folderDepthLimit + 1}) {
    SCOPED_TRACE(depth);
    fs::path deepest = "staging/top";
    // The depth counts the levels below top: a depth of 2 gives staging/top/d/d.
    for (std::size_t level = 0; level < depth; ++level) deepest /= "d";
    tree.createFolders(deepest);
    test::writeFile(library.root / deepest / "bottom.txt", "x");
    if (depth <= LibraryTree::folderDepthLimit) {
      // The two extra entries are top and bottom.txt: a depth of 2 would remove top, d, d and
      // bottom.txt, which is 4.
      EXPECT_EQ(tree.removeAll("staging/top"), depth + 2);
      EXPECT_FALSE(fs::exists(library.root / "staging" / "top"));
    } else {
      try {
        tree.removeAll("staging/top");
        ADD_FAILURE() << "removed";
      } catch (const FileError& refusal) {
        EXPECT_EQ(refusal.errorNumber(), ENAMETOOLONG) << refusal.what();
      }
      EXPECT_TRUE(fs::exists(library.root / deepest / "bottom.txt"));
    }
  }
}

TEST(LibraryTree, NamesTheLibraryFoldersThatAreLinks) {
  LibraryBesideVictim library("staging", true);
  // The name must be free for the link; remove is enough because the new folder is empty, and it
  // would throw on a folder with entries.
  fs::remove(library.root / "pages");
  fs::create_symlink("../victim", library.root / "pages");
  const LibraryTree tree(library.root);
  // staging was linked before pages yet comes after it, so the result does not follow the order in
  // which the links were made.
  EXPECT_EQ(tree.linkedFolders(),
            (std::vector{LibraryLayout::Category::pages, LibraryLayout::Category::staging}));
  EXPECT_TRUE(tree.isLink(LibraryLayout::Category::staging));
  EXPECT_FALSE(tree.isLink(LibraryLayout::Category::documents));
  // A root that does not exist gives an empty list, not an error.
  EXPECT_EQ(LibraryTree(library.temporary / "absent").linkedFolders(),
            std::vector<LibraryLayout::Category>{});
}

}  // namespace
}  // namespace lh
