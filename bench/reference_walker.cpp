// reference_walker: the floor that ostrelx is measured against.
//
// Given a BinkleyTerm-style outbound directory, it reads every flow file once
// (*.clo *.ilo *.dlo *.flo *.nlo *.hlo, in any case) in the outbound itself, in
// its zone directories (<outbound>.ZZZ beside it) and in the point directories
// (*.pnt) of both, line by line. Each non-empty line loses one leading "#" or
// "^" (and a trailing CR) and the named file is stat()ed once for its size and
// modification time. Nothing is written. It prints what it counted.
//
// With --protocol it also does the work the cleaner cannot leave out, as a
// second, rough floor: per link (flow-file base name) it makes and removes
// the call and busy flags, and it reads the start of every listed TIC.
//
// Usage: reference_walker [--protocol] OUTBOUND

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

bool protocol = false;
std::set<std::string> claimed;  // links whose flags were made

struct Totals {
  unsigned long flowFiles = 0;
  unsigned long entries = 0;
  unsigned long found = 0;
  unsigned long missing = 0;
  unsigned long long bytes = 0;
  unsigned long long timeSum = 0;  // keeps the stat results observable
};

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool endsWithNoCase(const std::string& name, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (name.size() < n)
    return false;
  for (std::size_t i = 0; i < n; ++i)
    if (lower(name[name.size() - n + i]) != suffix[i])
      return false;
  return true;
}

// *.?lo with ? one of the six flavour letters.
bool isFlowFileName(const std::string& name) {
  if (name.size() < 5)
    return false;
  const std::size_t n = name.size();
  if (name[n - 4] != '.' || lower(name[n - 2]) != 'l' ||
      lower(name[n - 1]) != 'o')
    return false;
  return std::strchr("cidfnh", lower(name[n - 3])) != nullptr;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f');
}

// The call flag, then the busy flag, then both removed, as a run does.
void claimLink(const std::string& flowPath) {
  const std::string base = flowPath.substr(0, flowPath.size() - 3);
  if (!claimed.insert(base).second)
    return;
  const std::string csy = base + "csy";
  const std::string bsy = base + "bsy";
  const int c = open(csy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (c < 0)
    return;
  close(c);
  const int b = open(bsy.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (b >= 0)
    close(b);
  unlink(csy.c_str());
  if (b >= 0)
    unlink(bsy.c_str());
}

void readTicStart(const char* path) {
  char buffer[4096];
  const int fd = open(path, O_RDONLY);
  if (fd < 0)
    return;
  if (read(fd, buffer, sizeof buffer) < 0) {
    // nothing to count
  }
  close(fd);
}

void readFlowFile(const std::string& path, Totals& t) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f)
    return;
  if (protocol)
    claimLink(path);
  ++t.flowFiles;
  char* line = nullptr;
  std::size_t cap = 0;
  ssize_t len;
  struct stat st;
  while ((len = getline(&line, &cap, f)) >= 0) {
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
      line[--len] = '\0';
    if (len == 0)
      continue;
    ++t.entries;
    const char* entry = line;
    if (*entry == '#' || *entry == '^')
      ++entry;
    if (stat(entry, &st) == 0) {
      if (protocol && endsWithNoCase(entry, ".tic"))
        readTicStart(entry);
      ++t.found;
      t.bytes += static_cast<unsigned long long>(st.st_size);
      t.timeSum += static_cast<unsigned long long>(st.st_mtime);
    } else {
      ++t.missing;
    }
  }
  std::free(line);
  std::fclose(f);
}

// Flow files of one directory; point directories are walked when allowed.
void walkDirectory(const std::string& dir, bool withPoints, Totals& t) {
  DIR* d = opendir(dir.c_str());
  if (!d)
    return;
  std::vector<std::string> flows;
  std::vector<std::string> points;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (isFlowFileName(name)) {
      flows.push_back(dir + "/" + name);
    } else if (withPoints && endsWithNoCase(name, ".pnt")) {
      points.push_back(dir + "/" + name);
    }
  }
  closedir(d);
  for (const std::string& p : flows)
    readFlowFile(p, t);
  for (const std::string& p : points)
    walkDirectory(p, false, t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--protocol") == 0) {
    protocol = true;
    --argc;
    ++argv;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--protocol] OUTBOUND\n", argv[0]);
    return 2;
  }
  std::string outbound = argv[1];
  while (outbound.size() > 1 && outbound.back() == '/')
    outbound.pop_back();

  Totals t;
  walkDirectory(outbound, true, t);

  // Zone directories: <outbound>.ZZZ in the outbound's parent directory.
  const std::size_t slash = outbound.rfind('/');
  const std::string parent =
      slash == std::string::npos
          ? "."
          : (slash == 0 ? "/" : outbound.substr(0, slash));
  const std::string base =
      slash == std::string::npos ? outbound : outbound.substr(slash + 1);
  std::vector<std::string> zones;
  if (DIR* d = opendir(parent.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() != base.size() + 4 || name[base.size()] != '.')
        continue;
      bool same = true;
      for (std::size_t i = 0; i < base.size() && same; ++i)
        same = lower(name[i]) == lower(base[i]);
      for (std::size_t i = base.size() + 1; i < name.size() && same; ++i)
        same = isHex(name[i]);
      if (same)
        zones.push_back((parent == "/" ? "" : parent) + "/" + name);
    }
    closedir(d);
  }
  for (const std::string& z : zones)
    walkDirectory(z, true, t);

  std::printf(
      "flow files %lu, entries %lu, found %lu, missing %lu, bytes %llu, times "
      "%llu\n",
      t.flowFiles, t.entries, t.found, t.missing, t.bytes, t.timeSum);
  return 0;
}
