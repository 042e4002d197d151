// Replacing a file by a complete new one, so that a reader finds the old file
// or the new one and never part of either, and a failure leaves the old one
// as it was: the new bytes go to a temporary file beside the target, which is
// synced, closed and renamed over it (and, where the system needs it, the
// directory synced so that the rename lasts). The settings writer and the
// tools' output files both replace files this way.
#pragma once

#include <cstddef>
#include <string>

namespace velune {

// The temporary file of a replacement: its name, and a C runtime descriptor
// open for writing.
struct TemporaryFile {
  std::string name;
  int fd = -1;
};

// Called with each name a temporary file is about to be created under, for a
// table of the files to remove when the process is interrupted.
using TemporaryNameHook = void (*)(const std::string& name, void* context);

// Creates the temporary file for a replacement of target: in target's folder
// (so the rename stays within one file system), named "." + target's own
// name, cut to fit the file system's name limit, + ".tmp-" + six characters
// that differ on every call; created exclusively (never a file someone else
// has just made) with the permission bits mode where the system has them.
// False with the system's reason in *reason.
bool CreateTemporaryBeside(const std::string& target, unsigned mode, TemporaryFile* temp, std::string* reason,
                           TemporaryNameHook before = nullptr, void* context = nullptr);

// Syncs what was written to the descriptor to the disk.
bool SyncFile(int fd, std::string* reason);

// Puts a complete temporary file (synced and closed) in target's place,
// replacing what is there, durably. False with the reason; the temporary
// file then stays for the caller to remove.
bool PutInPlace(const std::string& temp, const std::string& target, std::string* reason);

// The system's text for one of its error codes (errno on POSIX systems,
// GetLastError's on Windows), on one line.
std::string SystemReason(unsigned long code);

namespace replace_file_detail {
// The temporary name for target whose own name may have at most nameLimit
// bytes (the platform halves give the limit).
std::string TemporaryName(const std::string& target, size_t nameLimit);
}  // namespace replace_file_detail

}  // namespace velune
