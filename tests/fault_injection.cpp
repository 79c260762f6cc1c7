// Preloaded into crc by the fault tests: makes one kind of system call fail the way a disk, a
// network file system or a signal can, chosen by CRC_TEST_FAULT. Calls pass through otherwise.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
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

// Counts calls, so that a fault can hit only the first one or only a later one.
int read_calls = 0;
int write_calls = 0;

} // namespace

extern "C" int fstat(int fd, struct stat* status)
{
    if (fault_is("fstat")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int, struct stat*)>("fstat")(fd, status);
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
    if (fault_is("read_short_then_end")) {
        // One byte now, then the file seems to end: fewer bytes than its size.
        return read_calls == 1 ? next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, 1) : 0;
    }
    if (fault_is("read_in_pieces") && count > 1) {
        count = 1;
    }
    return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    // Only the trailer goes through write(); standard output is written by stdio's own calls.
    if (fd > STDERR_FILENO) {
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

// A network file system reports a lost write at the flush.
extern "C" int fdatasync(int fd)
{
    if (fault_is("flush")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fdatasync")(fd);
}

extern "C" int fsync(int fd)
{
    if (fault_is("flush")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fsync")(fd);
}

// Another writer changes the file after crc has read it, just before crc takes its lock.
extern "C" int flock(int fd, int operation)
{
    if (fault_is("file_grows")) {
        const char line[] = "log line\n";
        const off_t end = next<off_t (*)(int, off_t, int)>("lseek")(fd, 0, SEEK_END);
        if (::pwrite(fd, line, sizeof line - 1, end) != sizeof line - 1) {
            std::abort();
        }
    }
    if (fault_is("file_shrinks")) {
        const off_t end = next<off_t (*)(int, off_t, int)>("lseek")(fd, 0, SEEK_END);
        if (::ftruncate(fd, end - 1) != 0) {
            std::abort();
        }
    }
    return next<int (*)(int, int)>("flock")(fd, operation);
}

// The name is pointed at a device between crc's look at it and its open.
extern "C" int open(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    if (fault_is("swapped_for_device") && (flags & O_ACCMODE) == O_RDWR) {
        if (::unlink(path) != 0 || ::symlink("/dev/null", path) != 0) {
            std::abort();
        }
    }
    return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

// On 64-bit Linux the large-file name is the same call; a build may use either.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" off_t lseek(int fd, off_t offset, int whence)
{
    if (fault_is("seek")) {
        errno = ESPIPE;
        return -1;
    }
    return next<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}
