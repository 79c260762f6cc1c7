// Preloaded into crc by the fault tests. CRC_TEST_FAULT makes one kind of system call fail the
// way a disk, a network file system or a signal can. CRC_TEST_ACTION, as WHAT@WHEN, plays
// another process that changes the file CRC_TEST_FILE once, at a chosen call of crc's. Calls pass
// through otherwise.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fault_is(const char* name)
{
    const char* fault = std::getenv("CRC_TEST_FAULT");
    return fault != nullptr && std::strcmp(fault, name) == 0;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Fails with `error` when `fault` is chosen; otherwise makes the real call `function`.
template <typename Result, typename... Args>
Result unless_fault(const char* fault, int error, const char* function, Args... args)
{
    if (fault_is(fault)) {
        errno = error;
        return -1;
    }
    return next<Result (*)(Args...)>(function)(args...);
}

const auto real_open = [](const char* path, int flags) {
    return next<int (*)(const char*, int, ...)>("open")(path, flags, 0600);
};

void or_abort(bool done)
{
    if (!done) {
        std::abort();
    }
}

// Waits until the coarse clock that stamps file times has moved past the file's modification
// time, so that a change made now gets a time of its own, as any change a moment later would.
void wait_for_clock_tick(const char* file)
{
    struct stat status {};
    or_abort(::stat(file, &status) == 0);
    for (timespec now{};;) {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > status.st_mtim.tv_sec ||
            (now.tv_sec == status.st_mtim.tv_sec && now.tv_nsec > status.st_mtim.tv_nsec)) {
            return;
        }
        const timespec pause{0, 500000};
        ::nanosleep(&pause, nullptr);
    }
}

// What another process does to the file.
void act(const char* what)
{
    const char* file = std::getenv("CRC_TEST_FILE");
    or_abort(file != nullptr);
    if (std::strcmp(what, "append") == 0) {
        // As `echo 'log line' >> FILE` does, from a process without crc's file-size limit.
        rlimit crc_limit{};
        or_abort(::getrlimit(RLIMIT_FSIZE, &crc_limit) == 0);
        const rlimit writer_limit{crc_limit.rlim_max, crc_limit.rlim_max};
        or_abort(::setrlimit(RLIMIT_FSIZE, &writer_limit) == 0);
        const char line[] = "log line\n";
        const int fd = real_open(file, O_WRONLY | O_APPEND);
        or_abort(fd >= 0);
        or_abort(next<ssize_t (*)(int, const void*, size_t)>("write")(fd, line, sizeof line - 1) ==
                 sizeof line - 1);
        ::close(fd);
        or_abort(::setrlimit(RLIMIT_FSIZE, &crc_limit) == 0);
    } else if (std::strcmp(what, "shrink") == 0) {
        struct stat status {};
        or_abort(::stat(file, &status) == 0 && ::truncate(file, status.st_size - 1) == 0);
    } else if (std::strcmp(what, "patch") == 0) {
        // The same size, new content: as `dd conv=notrunc` writing over the first byte.
        wait_for_clock_tick(file);
        const int fd = real_open(file, O_WRONLY);
        or_abort(fd >= 0 && ::pwrite(fd, "X", 1, 0) == 1);
        ::close(fd);
    } else if (std::strcmp(what, "replace") == 0) {
        // As `mv new FILE` does.
        const char* replacement = std::getenv("CRC_TEST_REPLACEMENT");
        or_abort(replacement != nullptr && ::rename(replacement, file) == 0);
    } else {
        std::abort();
    }
}

// Runs the action of CRC_TEST_ACTION if it is due at the call `when`, once.
void act_at(const char* when)
{
    static bool done = false;
    const char* action = std::getenv("CRC_TEST_ACTION");
    const char* at = action == nullptr ? nullptr : std::strchr(action, '@');
    if (done || at == nullptr || std::strcmp(at + 1, when) != 0) {
        return;
    }
    done = true;
    char what[32] = {};
    std::memcpy(what, action, std::min<std::size_t>(static_cast<std::size_t>(at - action),
                                                    sizeof what - 1));
    act(what);
}

// Counts calls, so that a fault can hit only the first one or only a later one.
int read_calls = 0;
int write_calls = 0;
int flush_calls = 0;

} // namespace

// crc is built with 64-bit file offsets, so it calls the large-file names (open64, fstat64 and
// so on) on every target; this library is built without, so it can define both names of each.
extern "C" int fstat(int fd, struct stat* status)
{
    return unless_fault<int>("fstat", EIO, "fstat", fd, status);
}

extern "C" int fstat64(int fd, struct stat64* status)
{
    return unless_fault<int>("fstat", EIO, "fstat64", fd, status);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    ++read_calls;
    if (fault_is("read_error")) {
        errno = EIO;
        return -1;
    }
    if (fault_is("read_interrupted") && read_calls == 1) {
        errno = EINTR;
        return -1;
    }
    const auto real_read = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fault_is("read_short_then_end")) {
        // One byte now, then the file seems to end: fewer bytes than its size.
        return read_calls == 1 ? real_read(fd, buffer, 1) : 0;
    }
    if (fault_is("read_in_pieces") && count > 1) {
        count = 1;
    }
    const ssize_t got = real_read(fd, buffer, count);
    if (fd > STDERR_FILENO) {
        act_at("read");
    }
    return got;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    // Only the trailer goes through write(); standard output is written by stdio's own calls.
    if (fd > STDERR_FILENO) {
        act_at("write");
        ++write_calls;
        if (fault_is("write_interrupted") && write_calls <= 2) {
            errno = EINTR;
            return -1;
        }
        const bool one_byte_first =
            fault_is("write_one_byte_then_rest") || fault_is("write_one_byte_then_error");
        if (one_byte_first && write_calls == 1 && count > 1) {
            count = 1;
        }
        if (fault_is("write_one_byte_then_error") && write_calls == 2) {
            errno = EIO;
            return -1;
        }
    }
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
}

// A network file system reports a lost write at the flush, once; a failing disk, every time.
extern "C" int fdatasync(int fd)
{
    act_at("flush");
    ++flush_calls;
    if ((fault_is("flush") && flush_calls == 1) || fault_is("flush_always")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fdatasync")(fd);
}

// Some NFS and FUSE mounts have no locks at all.
extern "C" int flock(int fd, int operation)
{
    act_at("lock");
    return unless_fault<int>("no_locks", ENOLCK, "flock", fd, operation);
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if ((flags & O_ACCMODE) == O_RDWR && std::strcmp(path, "/dev/null") != 0) {
        act_at("open");
        // As in a container or chroot without /proc.
        if (fault_is("no_proc") && std::strncmp(path, "/proc/", 6) == 0) {
            errno = ENOENT;
            return -1;
        }
    }
    // The large-file open serves both names: for the small files of these tests it differs
    // from the other only in allowing what they never reach.
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    return unless_fault<off_t>("seek", ESPIPE, "lseek", fd, offset, whence);
}

extern "C" off64_t lseek64(int fd, off64_t offset, int whence)
{
    return unless_fault<off64_t>("seek", ESPIPE, "lseek64", fd, offset, whence);
}

extern "C" int ftruncate(int fd, off_t length)
{
    return unless_fault<int>("cut_back", EIO, "ftruncate", fd, length);
}

extern "C" int ftruncate64(int fd, off64_t length)
{
    return unless_fault<int>("cut_back", EIO, "ftruncate64", fd, length);
}
