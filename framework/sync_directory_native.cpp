/*
 * Cuts the path at its last slash to find the directory (a/b gives a, /b gives /), then opens and
 * syncs it.
 */
#include "framework/sync_directory.h"

#include <fcntl.h>
#include <unistd.h>

namespace velune {

void SyncDirectoryOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace velune
