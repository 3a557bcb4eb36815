// Output files that never appear half-written: the data go to a temporary
// file in the same folder, which is renamed to the final name only when it
// is complete. A temporary file is removed on failure, and also when the
// program is interrupted by a signal (SIGINT, SIGTERM, SIGHUP).
//
// A name that is a symbolic link is written through: the file it points to
// is replaced. A name that is no regular file (/dev/null, a named pipe, a
// terminal) is written to directly, since renaming onto it would replace the
// device itself.
#pragma once

#include <stdio.h>

#include <string>

namespace cli {

struct AtomicFile {
    std::string finalPath;
    std::string tempPath;
    FILE* stream = nullptr;
    int slot = -1;        // entry in the table the signal handler cleans up
    bool direct = false;  // written straight to finalPath (not a regular file)
};

// Creates the temporary file for `path`. On failure returns false with the
// system's reason.
bool AtomicCreate(const std::string& path, AtomicFile* file, std::string* error);
// Flushes, syncs, closes and renames the file to its final name. On failure
// the temporary file is removed and false is returned with the reason.
bool AtomicCommit(AtomicFile* file, std::string* error);
// Closes and removes the temporary file (nothing if none is open).
void AtomicDiscard(AtomicFile* file);

// Writes `size` bytes; false with the reason on failure.
bool WriteAll(FILE* stream, const void* data, size_t size, std::string* error);

// Removes every temporary file not yet committed or discarded (for a
// failure that leaves the normal paths, such as exhausted memory).
void RemoveUnfinishedTempFiles();

// Installs the handler that removes unfinished temporary files when the
// program is stopped by a signal.
void InstallCleanupOnSignals();

}  // namespace cli
