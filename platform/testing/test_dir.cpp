/*
 * Gives a test its own directory tree and clears it away afterwards. Names are taken relative to
 * the root and turned into host paths by Host. A failure to make the root or write a file aborts
 * the process, while the reading calls give an empty or false answer.
 */
#include "platform/testing/test_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/core/unique_fd.h"

namespace {

// Gives 0 even when remove fails, because another value would stop the walk and leave the rest
// behind.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

TestDir::TestDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/joindoor-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  // Links in the temporary path are resolved here, so Path() can be compared with paths the host
  // reports.
  char* real = realpath(templ.c_str(), nullptr);
  path_ = real ? real : templ;
  std::free(real);
}

// FTW_DEPTH visits a directory after its entries, when it is empty enough to remove; FTW_PHYS
// removes links themselves without following them.
TestDir::~TestDir() {
  // Entries may have been made read-only by a test; the directory itself is ours to clear.
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TestDir::Host(std::string_view rel) const {
  if (rel.empty()) return path_;
  return path_ + "/" + std::string(rel);
}

// "a/b" makes "a", then "a/b". Results of mkdir are ignored, since a part may exist already.
void TestDir::MakeDir(std::string_view rel) const {
  std::string path = path_;
  std::size_t i = 0;
  while (i < rel.size()) {
    std::size_t slash = rel.find('/', i);
    if (slash == std::string_view::npos) slash = rel.size();
    path += "/" + std::string(rel.substr(i, slash - i));
    mkdir(path.c_str(), 0777);
    i = slash + 1;
  }
}

void TestDir::WriteFile(std::string_view rel, std::string_view bytes) const {
  const std::size_t slash = rel.rfind('/');
  if (slash != std::string_view::npos) MakeDir(rel.substr(0, slash));
  const std::string path = Host(rel);
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) std::abort();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
}

// A missing file and an empty one look alike here; Exists tells them apart.
std::string TestDir::ReadFile(std::string_view rel) const {
  const std::string path = Host(rel);
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// lstat also finds a link whose target is gone.
bool TestDir::Exists(std::string_view rel) const {
  struct stat st {};
  return lstat(Host(rel).c_str(), &st) == 0;
}

std::string TestDir::List(std::string_view rel) const {
  std::vector<std::string> names;
  if (DIR* d = opendir(Host(rel).c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}
