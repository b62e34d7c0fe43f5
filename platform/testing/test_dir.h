#pragma once
// TestDir: a fresh directory for a test (made with mkdtemp under $TMPDIR or /tmp) and removed
// with all it holds when the object goes. Tests above the platform make their files through it
// instead of calling the host themselves.
#include <string>
#include <string_view>

class TestDir {
 public:
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  // The directory's host path (absolute, no trailing slash).
  const std::string& Path() const { return path_; }
  // Host path of a name inside it ("a/b" for a nested one).
  std::string Host(std::string_view rel) const;
  // Makes a directory inside it (parents included).
  void MakeDir(std::string_view rel) const;
  // Writes a file inside it with exactly these bytes (parents made as needed).
  void WriteFile(std::string_view rel, std::string_view bytes) const;
  // The bytes of a file inside it; empty when it cannot be read.
  std::string ReadFile(std::string_view rel) const;
  bool Exists(std::string_view rel) const;
  // Names of the entries directly in a directory inside it ("" for the directory itself),
  // sorted.
  std::string List(std::string_view rel = "") const;

 private:
  std::string path_;
};
