// A directory of the Windows tests' own under the temporary folder, removed
// with everything it holds (read-only files and subdirectories included) when
// the object goes.
#pragma once

#include <windows.h>

#include <string>

namespace velune::testing {

class TempDir {
 public:
  explicit TempDir(const char* prefix) {
    static int counter = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + prefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const char* name) const { return path_ + "\\" + name; }

  // Calls visit(found) for every entry but "." and "..".
  template <typename Visit>
  void ForEachEntry(Visit visit) const {
    ForEachEntryOf(path_, visit);
  }

 private:
  template <typename Visit>
  static void ForEachEntryOf(const std::string& dir, Visit visit) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") visit(found);
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }

  static void RemoveTree(const std::string& dir) {
    ForEachEntryOf(dir, [&](const WIN32_FIND_DATAA& found) {
      const std::string path = dir + "\\" + found.cFileName;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    });
    RemoveDirectoryA(dir.c_str());
  }

  std::string path_;
};

}  // namespace velune::testing
