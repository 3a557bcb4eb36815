/*
 * Writes output through a hidden temporary file that is renamed into place when complete.
 * AtomicCreate() settles the real target, makes the temporary file and enters its name in a small
 * static table; AtomicCommit() or AtomicDiscard() ends the work and frees the entry. The signal
 * handler and RemoveUnfinishedTempFiles() use the same table to delete what is left over. Targets
 * such as devices and pipes skip the temporary file and the table.
 */
#include "cli/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

// Temporary files the signal handler must remove. The handler may only use
// async-signal-safe calls, so the names live in fixed arrays and a slot is
// marked in use with a sig_atomic_t written after its name.
constexpr int kSlots = 4;
constexpr size_t kPathMax = 4096;
char gTempNames[kSlots][kPathMax];
volatile sig_atomic_t gSlotUsed[kSlots];

// Returns -1 when the path is too long or the slots are all taken; ReleaseSlot() accepts that
// value and does nothing.
int TakeSlot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (gSlotUsed[i]) continue;
        memcpy(gTempNames[i], path.c_str(), path.size() + 1);
        gSlotUsed[i] = 1;
        return i;
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) gSlotUsed[slot] = 0;
}

void RemoveTempFilesAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (gSlotUsed[i]) unlink(gTempNames[i]);
    // With the default action restored, the raised signal ends the process once the handler
    // returns, so the parent sees a death by signal and not a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The mask can only be read by setting it, so it is put back at once. With a mask of 022,
// AtomicCreate() gives the file mode 0666 & ~022 = 0644.
mode_t CurrentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

bool AtomicCreate(const std::string& name, AtomicFile* file, std::string* error) {
    *file = AtomicFile{};
    std::string path = name;
    struct stat st;
    if (lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Replace what the link points to, and keep the link.
        char* target = realpath(name.c_str(), nullptr);
        if (target != nullptr) {
            path = target;
            free(target);
        } else {
            // A link to a file yet to be made.
            char link[4096];
            const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
            if (n > 0) {
                // readlink() adds no terminating zero, so the length has to be passed.
                const std::string to(link, (size_t)n);
                const size_t slash = name.rfind('/');
                // A relative target counts from the link's own folder: if "out/a.gif" links to
                // "b.gif", the path is "out/b.gif".
                path = to[0] == '/' || slash == std::string::npos ? to : name.substr(0, slash + 1) + to;
            }
        }
    }
    // A path that doesn't exist yet fails stat() and goes on to the temporary file.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        FILE* stream = fopen(path.c_str(), "wb");
        if (stream == nullptr) {
            *error = strerror(errno);
            return false;
        }
        file->finalPath = path;
        file->stream = stream;
        file->direct = true;
        return true;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        *error = "not a file name";
        return false;
    }
    // Refused now, because otherwise the rename would fail only after all the data had been
    // written.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "it is a folder";
        return false;
    }
    // For "out/a.gif" this is "out/.a.gif.tmp-XXXXXX"; mkstemp() overwrites the X's in place. It
    // must be the same folder, as rename() can't cross file systems.
    std::string temp = folder + "." + base + ".tmp-XXXXXX";
    // Block the cleanup signals while the name is taken and registered, so
    // that no interruption can leave an unregistered temporary file.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old);
    const int fd = mkstemp(&temp[0]);
    // Saved because the calls before the error is reported may change errno.
    const int savedErrno = errno;
    int slot = -1;
    if (fd >= 0) slot = TakeSlot(temp);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        *error = strerror(savedErrno);
        return false;
    }
    // mkstemp makes the file private; an output file gets the usual mode.
    fchmod(fd, 0666 & ~CurrentUmask());
    FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        *error = strerror(errno);
        close(fd);
        unlink(temp.c_str());
        ReleaseSlot(slot);
        return false;
    }
    file->finalPath = path;
    file->tempPath = temp;
    file->stream = stream;
    file->slot = slot;
    return true;
}

bool AtomicCommit(AtomicFile* file, std::string* error) {
    if (file->stream == nullptr) {
        *error = "no file open";
        return false;
    }
    if (file->direct) {
        // No fsync here, since pipes and terminals don't support it, and there is nothing to
        // rename.
        const bool flushed = fflush(file->stream) == 0;
        const int flushErrno = errno;
        const bool closed = fclose(file->stream) == 0;
        file->stream = nullptr;
        if (!flushed || !closed) *error = strerror(!flushed ? flushErrno : errno);
        return flushed && closed;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = fflush(file->stream) == 0 && fsync(fileno(file->stream)) == 0;
    int savedErrno = errno;
    // The stream is closed even after a failure, but a close error is reported only if nothing
    // failed earlier.
    if (fclose(file->stream) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    file->stream = nullptr;
    if (ok && rename(file->tempPath.c_str(), file->finalPath.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        *error = strerror(savedErrno);
        unlink(file->tempPath.c_str());
    }
    // Released only after the rename or unlink, so a signal before that still finds the name. Once
    // renamed, the old name is gone and the handler's unlink does nothing.
    ReleaseSlot(file->slot);
    file->slot = -1;
    return ok;
}

// After a commit the stream is null and the slot is -1, so calling this then has no effect. A
// direct target is closed but not deleted.
void AtomicDiscard(AtomicFile* file) {
    if (file->stream != nullptr) {
        fclose(file->stream);
        file->stream = nullptr;
        if (!file->direct) unlink(file->tempPath.c_str());
    }
    ReleaseSlot(file->slot);
    file->slot = -1;
}

bool WriteAll(FILE* stream, const void* data, size_t size, std::string* error) {
    if (size == 0) return true;
    if (fwrite(data, 1, size, stream) == size) return true;
    *error = strerror(errno ? errno : EIO);
    return false;
}

// Works from the table alone, without the AtomicFile objects, and leaves their streams open.
void RemoveUnfinishedTempFiles() {
    for (int i = 0; i < kSlots; ++i) {
        if (!gSlotUsed[i]) continue;
        unlink(gTempNames[i]);
        gSlotUsed[i] = 0;
    }
}

void InstallCleanupOnSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = &RemoveTempFilesAndDie;
    sigemptyset(&action.sa_mask);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals) {
        struct sigaction previous;
        // A signal that the caller made us ignore stays ignored.
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace cli
