// Lines longer than the reader's bound: only their start is held, the rest
// streams on or is skipped, and the lines after them are read as usual.

#include "io/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "support/fake_host.h"

namespace ostrel {
namespace {

// What a reader gave for one line: the line as next gave it, and for a
// long line its rest as passRest handed it on, and its length.
struct Read {
  std::string line;
  bool isLong = false;
  std::string rest;
  std::uint64_t length = 0;

  bool operator==(const Read& o) const {
    return line == o.line && isLong == o.isLong && rest == o.rest &&
           length == o.length;
  }
};

std::ostream& operator<<(std::ostream& out, const Read& r) {
  return out << "{" << r.line.size() << " bytes" << (r.isLong ? ", long" : "")
             << ", rest " << r.rest.size() << ", length " << r.length << "}";
}

// Every line of `reader`; the rest of a long line is taken when `pass`,
// else left for next to skip.
std::vector<Read> readAll(LineReader& reader, bool pass) {
  std::vector<Read> lines;
  std::string line;
  while (reader.next(line)) {
    Read read;
    read.line = line;
    read.isLong = reader.isLong();
    if (read.isLong && pass) {
      read.length = reader.passRest(
          [&](std::string_view piece) { read.rest.append(piece); });
    }
    lines.push_back(read);
  }
  EXPECT_FALSE(reader.failed());
  return lines;
}

std::FILE* fileHolding(const std::string& text) {
  std::FILE* file = scratchStream();
  EXPECT_NE(nullptr, file);
  EXPECT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), file));
  std::rewind(file);
  return file;
}

Read whole(std::string line) {
  Read read;
  read.line = std::move(line);
  return read;
}

// A long line: its start, and its rest with the CRs that end it, which
// its length does not count.
Read cut(std::string start, std::string rest) {
  Read read;
  read.length = start.size() + rest.find_last_not_of('\r') + 1;
  read.line = std::move(start);
  read.isLong = true;
  read.rest = std::move(rest);
  return read;
}

TEST(LineReader, HoldsNoMoreOfALineThanItsBound) {
  // Past the 64 KiB the file is read in, and past the bound, by runs of CRs
  // that may still prove trailing.
  const std::string big(200000, 'x');
  const std::string crs(100000, '\r');
  const std::string atBound(4096, 'a');
  const struct {
    const char* what;
    std::size_t bound;
    std::string text;
    std::vector<Read> lines;
  } cases[] = {
      {"at the bound", 4, "abcd\nab\n", {whole("abcd"), whole("ab")}},
      {"one byte more", 4, "abcde\nab\n", {cut("abcd", "e"), whole("ab")}},
      {"trailing CRs are not counted",
       4,
       "abcd\r\r\r\nab\r\n",
       {whole("abcd"), whole("ab")}},
      {"inner CRs are, and stream on",
       4,
       "abcd\r\rx\r\nab",
       {cut("abcd", "\r\rx\r"), whole("ab")}},
      {"the last line, without LF",
       4,
       "ab\nabcdefgh",
       {whole("ab"), cut("abcd", "efgh")}},
      {"NUL bytes",
       4,
       std::string("ab\0cd\0\n", 7),
       {cut(std::string("ab\0c", 4), std::string("d\0", 2))}},
      {"longer than a read",
       4096,
       big + "\n" + big + "\r\n",
       {cut(big.substr(0, 4096), big.substr(4096)),
        cut(big.substr(0, 4096), big.substr(4096) + "\r")}},
      {"a run of CRs past the bound, trailing",
       4096,
       atBound + crs + "\n" + "ab\n",
       {whole(atBound), whole("ab")}},
      {"a run of CRs past the bound, then more",
       4096,
       atBound + crs + "x\nab\n",
       {cut(atBound, crs + "x"), whole("ab")}},
      {"a long line ended by a run of CRs",
       4096,
       atBound + "x" + crs + "\n",
       {cut(atBound, "x" + crs)}},
      {"a run of CRs past the bound, at the end",
       4096,
       "ab\n" + atBound + crs,
       {whole("ab"), whole(atBound)}},
  };
  for (const auto& c : cases) {
    for (const bool pass : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (pass ? ", passed on" : ", skipped"));
      std::vector<Read> expected = c.lines;
      if (!pass) {
        for (Read& read : expected) {
          read.rest.clear();
          read.length = 0;
        }
      }
      LineReader text(c.text, c.bound);
      EXPECT_EQ(expected, readAll(text, pass)) << "held text";
      std::FILE* file = fileHolding(c.text);
      LineReader lines(file, c.bound);
      EXPECT_EQ(expected, readAll(lines, pass)) << "file";
      std::fclose(file);
    }
  }
}

TEST(LineReader, WithoutABoundHoldsEveryLineWhole) {
  const std::string big(200000, 'x');
  std::FILE* file = fileHolding("a\r\n" + big + "\r\r\nb");
  LineReader lines(file);
  EXPECT_EQ((std::vector<Read>{whole("a"), whole(big), whole("b")}),
            readAll(lines, true));
  std::fclose(file);
}

// Built with AddressSanitizer, a process cannot run in a bounded address
// space: its shadow memory alone is larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBoundedAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBoundedAddressSpace = false;
#else
constexpr bool kBoundedAddressSpace = true;
#endif
#else
constexpr bool kBoundedAddressSpace = true;
#endif

TEST(LineReader, RunningOutOfMemoryIsAFailureNotTheEnd) {
#if defined(__linux__)
  if (!kBoundedAddressSpace) {
    GTEST_SKIP() << "AddressSanitizer cannot run in a bounded address space";
  }
  // A line without a bound longer than the memory left: a reader that took
  // the failed allocation for the end of the file would have a flow file
  // rewritten without its unread entries.
  std::FILE* file = scratchStream();
  ASSERT_NE(nullptr, file);
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(chunk.size(), std::fwrite(chunk.data(), 1, chunk.size(), file));
  }
  ASSERT_EQ(0, std::fputs("\nafter\n", file) < 0 ? 1 : 0);
  std::rewind(file);
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t used =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  struct rlimit before {};
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &before));
  struct rlimit bounded = before;
  bounded.rlim_cur = used + (rlim_t{16} << 20);
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &bounded));
  LineReader reader(file);
  std::string line;
  const bool got = reader.next(line);
  const bool failed = reader.failed();
  line = std::string();
  setrlimit(RLIMIT_AS, &before);
  std::fclose(file);
  EXPECT_FALSE(got);
  EXPECT_TRUE(failed);
#else
  GTEST_SKIP() << "the address space is bounded on Linux only";
#endif
}

}  // namespace
}  // namespace ostrel
