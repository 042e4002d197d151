#include "framework/sync_directory.h"

namespace velune {

// Windows has no directory sync: a rename with MOVEFILE_WRITE_THROUGH is
// durable once it returns.
void SyncDirectoryOf(const std::string&) {}

}  // namespace velune
