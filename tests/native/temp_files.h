// Files for the native tests that work on real ones: a fresh directory under
// /tmp per test, removed with everything in it afterwards, and whole-file
// reads and writes.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velune::testing {

// A new directory /tmp/<prefix>XXXXXX; empty when it could not be made.
inline std::string MakeTempDir(const std::string& prefix) {
  std::string path = "/tmp/" + prefix + "XXXXXX";
  return ::mkdtemp(&path[0]) != nullptr ? path : std::string();
}

// Removes dir and everything in it, also what a test made read-only; 0 when
// that worked.
inline int RemoveTree(const std::string& dir) {
  return std::system(("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str());
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names in dir but "." and "..", in the directory's order.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

}  // namespace velune::testing
