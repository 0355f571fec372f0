// A rebuilt file replaces its target only when it differs from it.

#include "io/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(RebuiltFile, NamesBothFilesWhenTheCopyCannotTakeTheName) {
  class NoRenameHost : public FakeHost {
    int renameFile(const std::string&, const std::string&) override {
      return 1;
    }
  };
  TempDir dir;
  NoRenameHost host;
  Log log(host);
  std::FILE* logFile = std::tmpfile();
  ASSERT_NE(nullptr, logFile);
  log.attach(logFile, true);
  dir.write("x.flo", "a\n");
  RebuiltFile out(host, dir.path("x.f$$"), dir.path("x.flo"));
  out.write("b\n");
  EXPECT_EQ(RebuiltFile::Result::kFailed, out.commit(log));
  log.flush();
  EXPECT_EQ("a\n", dir.read("x.flo"));
  EXPECT_FALSE(dir.exists("x.f$$"));
  EXPECT_NE(std::string::npos,
            host.console.find("Can't rename " + dir.path("x.f$$") + " to " +
                              dir.path("x.flo")));
  log.attach(nullptr, false);
  std::fclose(logFile);
}

}  // namespace
}  // namespace ostrel
