// A rebuilt file replaces its target only when it differs from it.

#include "io/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

#include "support/fake_host.h"

namespace ostrel {
namespace {

// A replaced file is a new inode: the copy existed beside the original.
// (Windows keeps no inode numbers; there a rewrite shows in its CR LFs.)
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st));
  return st.st_ino;
}

// The text as written in text mode: CR LF line ends on Windows.
std::string asWritten(std::string text) {
#ifdef _WIN32
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
#else
  return text;
#endif
}

TEST(RebuiltFile, ReplacesItsTargetOnlyWhenTheTextDiffers) {
  const std::string big(RebuiltFile::kHeldBytes + 10, 'x');
  const struct {
    const char* what;
    std::string original;
    std::string rebuilt;
    bool createFirst;
  } cases[] = {
      {"equal", "a\nb\n", "a\nb\n", false},
      {"equal, copy made first", "a\nb\n", "a\nb\n", true},
      {"shorter", "a\nb\n", "a\n", false},
      {"a prefix of a longer rebuild", "a\n", "a\nb\n", false},
      {"same length, other text", "a\nb\n", "a\nc\n", true},
      {"empty rebuild", "a\n", "", false},
      {"bigger than what is held", big, big, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeHost host;
    Log log(host);
    dir.write("x.flo", c.original);
    const ino_t before = inodeOf(dir.path("x.flo"));
    RebuiltFile out(host, dir.path("x.f$$"), dir.path("x.flo"));
    if (c.createFirst) {
      ASSERT_TRUE(out.createCopy());
    }
    // In pieces, as the cleaning writes it.
    for (std::size_t at = 0; at < c.rebuilt.size(); at += 4096) {
      out.write(std::string_view(c.rebuilt).substr(at, 4096));
    }
    const bool same = c.original == c.rebuilt && c.original.size() < big.size();
    EXPECT_EQ(
        same ? RebuiltFile::Result::kUnchanged : RebuiltFile::Result::kReplaced,
        out.commit(log));
    // An unchanged file keeps its very bytes (LF line ends included).
    EXPECT_EQ(same ? c.original : asWritten(c.rebuilt), dir.read("x.flo"));
#ifndef _WIN32
    EXPECT_EQ(same, before == inodeOf(dir.path("x.flo")));
#else
    static_cast<void>(before);
#endif
    EXPECT_FALSE(dir.exists("x.f$$"));
  }
}

TEST(RebuiltFile, SaysWhenNoCopyCanBeMade) {
  TempDir dir;
  FakeHost host;
  Log log(host);
  dir.write("x.flo", "a\n");
  RebuiltFile out(host, dir.path("nowhere/x.f$$"), dir.path("x.flo"));
  out.write("b\n");
  EXPECT_EQ(RebuiltFile::Result::kNoCopy, out.commit(log));
  EXPECT_EQ("a\n", dir.read("x.flo"));
}

// Whatever fails on the way, the original stays as it was, no copy is left
// beside it, and the log names the file that stayed (and the copy, when
// the copy could not take its name).
TEST(RebuiltFile, AFailureLeavesTheOriginalAndSaysWhich) {
  const struct {
    const char* call;
    bool spilled;  // bigger than what is held: written while rebuilt
    RebuiltFile::Result result;
    const char* logged;  // "%c" the copy, "%t" the target
  } cases[] = {
      {"createFile", false, RebuiltFile::Result::kNoCopy, nullptr},
      {"createFile", true, RebuiltFile::Result::kNoCopy, nullptr},
      {"syncFile", false, RebuiltFile::Result::kFailed, "Error writing %t"},
      {"syncFile", true, RebuiltFile::Result::kFailed, "Error writing %t"},
      {"renameFile", false, RebuiltFile::Result::kFailed,
       "Can't rename %c to %t"},
      {"renameFile", true, RebuiltFile::Result::kFailed,
       "Can't rename %c to %t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + (c.spilled ? ", spilled" : ""));
    TempDir dir;
    TestHost host;
    host.fail(c.call, dir.root());
    Log log(host);
    std::FILE* logFile = scratchStream();
    ASSERT_NE(nullptr, logFile);
    log.attach(logFile, true);
    const std::string original = "a\n";
    dir.write("x.flo", original);
    RebuiltFile out(host, dir.path("x.f$$"), dir.path("x.flo"));
    out.write(c.spilled ? std::string(RebuiltFile::kHeldBytes + 10, 'b')
                        : std::string("b\n"));
    EXPECT_EQ(c.result, out.commit(log));
    log.flush();
    EXPECT_EQ(original, dir.read("x.flo"));
    EXPECT_FALSE(dir.exists("x.f$$"));
    if (c.logged != nullptr) {
      std::string expected = c.logged;
      for (const auto& [mark, path] :
           {std::pair{"%c", dir.path("x.f$$")}, {"%t", dir.path("x.flo")}}) {
        const std::size_t at = expected.find(mark);
        if (at != std::string::npos) {
          expected.replace(at, 2, path);
        }
      }
      EXPECT_NE(std::string::npos, host.console.find(expected)) << host.console;
    }
    log.attach(nullptr, false);
    std::fclose(logFile);
  }
}

}  // namespace
}  // namespace ostrel
