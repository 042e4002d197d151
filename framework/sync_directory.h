// Making a rename durable on POSIX systems: the directory that holds the
// renamed file is synced too. Shared by the settings writer and the tools'
// output files, which both replace a file by a complete new one.
#pragma once

#include <string>

namespace velune {

// Syncs the directory of file (the current one for a bare name); a
// directory that cannot be opened is left alone.
void SyncDirectoryOf(const std::string& file);

}  // namespace velune
