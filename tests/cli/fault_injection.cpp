// Preloaded into crc by the fault tests. CRC_TEST_FAULT names, comma-separated, the faults to
// inject the way a disk, a network file system or a signal can: each named after the call it
// fails (statx, read_error, fdatasync, ...), or after what a file system lacks or reports
// (no_lease, on_fuse, ...); lease_refused injects nothing and records the kernel's own refusal.
// CRC_TEST_ACTION, as WHAT@WHEN or WHAT@WHEN#N, plays another process that changes the file
// CRC_TEST_FILE once, at the first (or Nth) of crc's calls named WHEN. Every fault and action
// that fires is written as one line to CRC_TEST_LOG, so a test can tell that it reached crc; a
// name this library does not know stops crc at once. Calls pass through otherwise. The action
// `hold` plays no other process: it holds crc at that call until the file CRC_TEST_RELEASE
// exists, while the test starts another. Only the calls crc makes are wrapped, under the names it
// calls them by: crc is built with 64-bit file offsets, so on every target those are the
// large-file names (open64, lseek64).
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::string_view known_faults[] = {
    "statx",
    "statx_after_write",
    "statx_refused",
    "read_error",
    "read_interrupted",
    "read_short_then_end",
    "read_in_pieces",
    "write_error",
    "write_interrupted",
    "write_one_byte_then_rest",
    "write_one_byte_then_error",
    "fdatasync",
    "fdatasync_always",
    "no_locks",
    "no_proc",
    "lseek",
    "ftruncate",
    "no_lease",
    "pseudo_fs",
    "lease_expired",
    "on_fuse",
    "status_moves",
    "open_would_block",
    "read_write_open",
    "lease_refused",
};
constexpr std::string_view known_actions[] = {
    "append",
    "shrink",
    "patch",
    "replace",
    "sigterm",
    "sigint",
    "sighup",
    "sigrt",
    "signal_32",
    "signal_33",
    "mapped",
    "owner_sets",
    "owner_sets_set_user_id",
    "fill_past_lease",
    "hold",
};
constexpr std::string_view known_moments[] = {"open",  "read",      "lock", "lease",  "write",
                                              "flush", "read_back", "cut",  "written"};

// Returns the definition of `name` that this library's own hides: the C library's.
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The C library's calls, for the interposer's own use and for the other process it plays.
const auto real_open = [](const char* path, int flags) {
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, 0600);
};
const auto real_write = [](int fd, const void* buffer, size_t count) {
    return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, count);
};
const auto real_fcntl = [](int fd, int command, void* argument) {
    return next<int (*)(int, int, ...)>("fcntl64")(fd, command, argument);
};

// Stops crc at once over a fault or action `name` that this library does not know.
[[noreturn]] void refuse(const char* what, std::string_view name)
{
    std::fprintf(stderr, "fault_injection: unknown %s '%.*s'\n", what,
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

// Stops crc when a step of the interposer's own failed, so that no test passes on a broken stage.
void or_abort(bool done)
{
    if (!done) {
        std::abort();
    }
}

// Returns whether `name` is one of `names`.
template <std::size_t N>
bool known(const std::string_view (&names)[N], std::string_view name)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Calls `each` with every non-empty comma-separated word of `list`.
template <typename Each>
void for_each_word(std::string_view list, Each each)
{
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (comma > 0) {
            each(list.substr(0, comma));
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
}

// The action CRC_TEST_ACTION names: what is done, at which call, and at which of its calls.
struct planned_action {
    std::string_view what;
    std::string_view when;
    int nth = 1;
};

// Returns the action CRC_TEST_ACTION names, none when it is unset or empty.
planned_action read_action()
{
    const char* action = std::getenv("CRC_TEST_ACTION");
    if (action == nullptr || *action == '\0') {
        return {};
    }
    const std::string_view text(action);
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) {
        refuse("action", text);
    }
    planned_action plan{text.substr(0, at), text.substr(at + 1)};
    if (const std::size_t hash = plan.when.find('#'); hash != std::string_view::npos) {
        plan.nth = std::atoi(std::string(plan.when.substr(hash + 1)).c_str());
        plan.when = plan.when.substr(0, hash);
    }
    if (!known(known_actions, plan.what) || !known(known_moments, plan.when) || plan.nth < 1) {
        refuse("action", text);
    }
    return plan;
}

// A shared writable mapping of CRC_TEST_FILE, made and written to before crc opens the file,
// its descriptor closed, as an editor or a flasher that maps the file leaves it.
char* mapping = nullptr;

// Maps CRC_TEST_FILE as `mapping` and writes to it.
void map_file()
{
    const char* file = std::getenv("CRC_TEST_FILE");
    or_abort(file != nullptr);
    const int fd = real_open(file, O_RDWR | O_CLOEXEC);
    or_abort(fd >= 0);
    void* const mapped = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    or_abort(mapped != MAP_FAILED);
    ::close(fd);
    mapping = static_cast<char*>(mapped);
    // Dirtied now, so that the write during crc's run takes no fault and moves no time.
    *static_cast<volatile char*>(mapped) = mapping[0];
}

// Checked once, as crc starts: a misspelt name must fail its test, not run it without a fault.
const planned_action action = [] {
    const char* faults = std::getenv("CRC_TEST_FAULT");
    for_each_word(faults == nullptr ? "" : faults, [](std::string_view name) {
        if (!known(known_faults, name)) {
            refuse("fault", name);
        }
    });
    const planned_action plan = read_action();
    if (plan.what == "mapped") {
        map_file();
    }
    return plan;
}();

// Returns whether CRC_TEST_FAULT names `name`.
bool fault_is(std::string_view name)
{
    const char* faults = std::getenv("CRC_TEST_FAULT");
    bool found = false;
    for_each_word(faults == nullptr ? "" : faults,
                  [&](std::string_view word) { found = found || word == name; });
    return found;
}

// Runs `write` free of crc's file-size limit, as another process would be, then puts the limit
// back for crc.
template <typename Write>
void without_size_limit(Write write)
{
    rlimit crc_limit{};
    or_abort(::getrlimit(RLIMIT_FSIZE, &crc_limit) == 0);
    const rlimit free_limit{crc_limit.rlim_max, crc_limit.rlim_max};
    or_abort(::setrlimit(RLIMIT_FSIZE, &free_limit) == 0);
    write();
    or_abort(::setrlimit(RLIMIT_FSIZE, &crc_limit) == 0);
}

// Writes `what` as one line to the log the test reads.
void record(std::string_view what)
{
    const char* log = std::getenv("CRC_TEST_LOG");
    if (log == nullptr) {
        return;
    }
    std::string line(what);
    line += '\n';
    without_size_limit([&] {
        const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC);
        or_abort(fd >= 0);
        or_abort(real_write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()));
        ::close(fd);
    });
}

// Returns whether `fault` is chosen, and records it as fired when it is.
bool fire(std::string_view fault)
{
    if (!fault_is(fault)) {
        return false;
    }
    record(fault);
    return true;
}

// Fails with `error` when `fault` is chosen; otherwise makes the real call `function`.
template <typename Result, typename... Args>
Result unless_fault(std::string_view fault, int error, const char* function, Args... args)
{
    if (fire(fault)) {
        errno = error;
        return -1;
    }
    return next<Result (*)(Args...)>(function)(args...);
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
void act(std::string_view what)
{
    const char* file = std::getenv("CRC_TEST_FILE");
    or_abort(file != nullptr);
    if (what == "append") {
        // As `echo 'log line' >> FILE` does, from a process without crc's file-size limit.
        without_size_limit([file] {
            const char line[] = "log line\n";
            const int fd = real_open(file, O_WRONLY | O_APPEND);
            or_abort(fd >= 0);
            or_abort(real_write(fd, line, sizeof line - 1) == sizeof line - 1);
            ::close(fd);
        });
    } else if (what == "shrink") {
        struct stat status {};
        or_abort(::stat(file, &status) == 0 && ::truncate(file, status.st_size - 1) == 0);
    } else if (what == "patch") {
        // The same size, new content: as `dd conv=notrunc` writing over the first byte.
        wait_for_clock_tick(file);
        const int fd = real_open(file, O_WRONLY);
        or_abort(fd >= 0 && ::pwrite(fd, "X", 1, 0) == 1);
        ::close(fd);
    } else if (what == "replace") {
        // As `mv new FILE` does.
        const char* replacement = std::getenv("CRC_TEST_REPLACEMENT");
        or_abort(replacement != nullptr && ::rename(replacement, file) == 0);
    } else if (what == "owner_sets") {
        // As the file's owner running `chmod 0700 FILE; touch -d 2021-06-01 FILE`: neither opens
        // the file, so no lease waits for them.
        const timespec times[2] = {{0, UTIME_OMIT}, {1622505600, 0}};
        or_abort(::chmod(file, 0700) == 0 && ::utimensat(AT_FDCWD, file, times, 0) == 0);
    } else if (what == "owner_sets_set_user_id") {
        // The same with `chmod 4755 FILE`: a mode that crc's cut, an unprivileged write, clears
        // the set-user-ID bit of again.
        const timespec times[2] = {{0, UTIME_OMIT}, {1622505600, 0}};
        or_abort(::chmod(file, 04755) == 0 && ::utimensat(AT_FDCWD, file, times, 0) == 0);
    } else if (what == "fill_past_lease") {
        // As a logger that appends until the disk is full: its open waits on crc's lease until
        // the kernel's lease-break time has run out.
        without_size_limit([file] {
            const int fd = real_open(file, O_WRONLY | O_APPEND);
            or_abort(fd >= 0);
            const char page[4096] = {'x'};
            ssize_t total = 0;
            for (ssize_t wrote = 0; (wrote = real_write(fd, page, sizeof page)) > 0;) {
                total += wrote;
            }
            or_abort(total > 0 && errno == ENOSPC);
            ::close(fd);
        });
    }
}

// Counts calls, so that a fault can hit only the first one or only a later one.
int read_calls = 0;
int write_calls = 0;
int flush_calls = 0;

int refused_opens = 0;

pid_t other_process = 0;

// Waits for the other process at crc's exit, once crc has let go of the file, so that the test
// finds the file as both left it.
__attribute__((destructor)) void wait_for_other_process()
{
    if (other_process > 0) {
        int status = 0;
        ::waitpid(other_process, &status, 0);
        or_abort(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Plays the other process while crc holds a write lease on `fd`: its open or truncate waits for
// crc, so it runs on its own, and crc goes on once the lease shows that it is waiting (or it is
// done, for a change such as a rename that needs no open).
void act_beside_lease(std::string_view what, int fd)
{
    other_process = ::fork();
    or_abort(other_process >= 0);
    if (other_process == 0) {
        // It must not share crc's open file: the lease goes only when the last holder lets go.
        ::close_range(3, ~0U, 0);
        act(what);
        ::_exit(0);
    }
    for (int waited_ms = 0; waited_ms < 10000; ++waited_ms) {
        siginfo_t finished{};
        if (real_fcntl(fd, F_GETLEASE, nullptr) != F_WRLCK ||
            (::waitid(P_PID, static_cast<id_t>(other_process), &finished,
                      WEXITED | WNOHANG | WNOWAIT) == 0 &&
             finished.si_pid == other_process)) {
            return;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    std::abort();
}

// Holds crc where it is, as a slow disk or a busy machine can, until the file CRC_TEST_RELEASE
// exists; stops crc if the test never lets it go.
void hold_until_released()
{
    const char* release = std::getenv("CRC_TEST_RELEASE");
    or_abort(release != nullptr);
    for (int waited_ms = 0; waited_ms < 20000; ++waited_ms) {
        if (::access(release, F_OK) == 0) {
            return;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    std::abort();
}

// Plays the other process while crc is held up at its write for longer than the kernel's
// lease-break time: crc goes on only once the kernel has let that process in and it is done.
void act_past_lease_break(std::string_view what)
{
    const pid_t other = ::fork();
    or_abort(other >= 0);
    if (other == 0) {
        ::close_range(3, ~0U, 0);
        act(what);
        ::_exit(0);
    }
    int status = 0;
    or_abort(::waitpid(other, &status, 0) == other && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0);
}

// Runs the planned action if it is due at this call named `when`, on crc's descriptor `fd`.
void act_at(std::string_view when, int fd)
{
    static int calls = 0;
    static bool done = false;
    if (done || action.what.empty() || when != action.when || ++calls != action.nth) {
        return;
    }
    done = true;
    std::string fired(action.what);
    fired += '@';
    fired += action.when;
    record(fired);
    // A signal whose default action ends the process: Ctrl-C, a hang-up, a terminate, the first
    // real-time signal an application may use, and the C library's own two, which its
    // sigprocmask never blocks.
    const struct {
        std::string_view name;
        int number;
    } signals[] = {{"sigterm", SIGTERM}, {"sigint", SIGINT}, {"sighup", SIGHUP},
                   {"sigrt", SIGRTMIN},  {"signal_32", 32},  {"signal_33", 33}};
    const auto signal = std::find_if(std::begin(signals), std::end(signals),
                                     [](const auto& s) { return s.name == action.what; });
    if (signal != std::end(signals)) {
        ::kill(::getpid(), signal->number);
    } else if (action.what == "hold") {
        hold_until_released();
    } else if (action.what == "mapped") {
        // Through the mapping: no open, nothing for a lease to wait on.
        mapping[0] = 'X';
    } else if (action.what == "fill_past_lease") {
        act_past_lease_break(action.what);
    } else if (fd > STDERR_FILENO && real_fcntl(fd, F_GETLEASE, nullptr) == F_WRLCK) {
        act_beside_lease(action.what, fd);
    } else {
        act(action.what);
    }
}

} // namespace

// As a file under /sys, or on a FUSE mount, would report its file system.
extern "C" int fstatfs64(int fd, struct statfs64* status)
{
    const int result = next<int (*)(int, struct statfs64*)>("fstatfs64")(fd, status);
    if (result == 0 && fire("pseudo_fs")) {
        status->f_type = 0x62656572; // sysfs
    }
    if (result == 0 && fire("on_fuse")) {
        status->f_type = 0x65735546; // FUSE: a lease there does not cover every writer
    }
    return result;
}

// The status of a descriptor, as a network or FUSE file system reports it when asked past its
// cache: after crc's write, another writer (on another machine, or through the directory a FUSE
// file system mirrors) moves the modification time on with every query. `call` asks the kernel:
// crc asks by the C library's statx, by the system call where its C library has none, and by
// fstatat where the kernel has none.
template <typename Status, typename Call>
int status_query(int dir, const char* path, int flags, Status* status, Call call)
{
    const bool of_descriptor = (flags & AT_EMPTY_PATH) != 0 && *path == '\0';
    if (of_descriptor && fire("statx")) {
        errno = EIO;
        return -1;
    }
    // A file system refuses a look asked past its cache, as a FUSE server may answer EINVAL: the
    // same error that a C library's fstatat gives for the sync flags on a kernel without statx.
    if (of_descriptor && (flags & AT_STATX_SYNC_TYPE) != 0 && fire("statx_refused")) {
        errno = EINVAL;
        return -1;
    }
    // A look at the file once crc has written to it fails, as a network file system's can when
    // its server goes away: where crc's bytes went cannot be known.
    if (of_descriptor && write_calls > 0 && fire("statx_after_write")) {
        errno = EIO;
        return -1;
    }
    const int result = call();
    static int queries_since_write = 0;
    if (result == 0 && of_descriptor && (flags & AT_STATX_FORCE_SYNC) != 0 && write_calls > 0 &&
        fire("status_moves")) {
        if constexpr (requires { status->stx_mtime; }) {
            status->stx_mtime.tv_sec += ++queries_since_write;
        } else {
            status->st_mtim.tv_sec += ++queries_since_write;
        }
    }
    return result;
}

extern "C" int statx(int dir, const char* path, int flags, unsigned int mask, struct statx* status)
{
    return status_query(dir, path, flags, status, [&] {
        return next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx")(
            dir, path, flags, mask, status);
    });
}

// The system call, which crc makes itself for statx where its C library has no statx() or none
// with the mount ID; every other call passes through as it came, six arguments, as many as a
// system call takes.
extern "C" long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long args[6];
    for (long& arg : args) {
        arg = va_arg(list, long);
    }
    va_end(list);
    const auto real_syscall = next<long (*)(long, ...)>("syscall");
    if (number != SYS_statx) {
        return real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
    }
    const auto path = reinterpret_cast<const char*>(args[1]);
    const auto status = reinterpret_cast<struct statx*>(args[4]);
    return status_query(static_cast<int>(args[0]), path, static_cast<int>(args[2]), status, [&] {
        return static_cast<int>(real_syscall(number, args[0], args[1], args[2], args[3], args[4]));
    });
}

// fstatat, which crc calls where the kernel has no statx (Linux before 4.11), without the sync
// flags that such a kernel refuses.
extern "C" int fstatat64(int dir, const char* path, struct stat64* status, int flags)
{
    return status_query(dir, path, flags, status, [&] {
        return next<int (*)(int, const char*, struct stat64*, int)>("fstatat64")(dir, path, status,
                                                                                 flags);
    });
}

// Returns whether `fd` is a file under /proc, such as the mount table crc reads: the action
// named read waits for a read of the file itself.
bool of_proc(int fd)
{
    struct statfs found {};
    return next<int (*)(int, struct statfs*)>("fstatfs64")(fd, &found) == 0 &&
           found.f_type == 0x9fa0;
}

// A failing disk, an interrupted read, a file that seems to end early, or one that comes in bytes.
extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    ++read_calls;
    if (fire("read_error")) {
        errno = EIO;
        return -1;
    }
    if (read_calls == 1 && fire("read_interrupted")) {
        errno = EINTR;
        return -1;
    }
    const auto real_read = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fire("read_short_then_end")) {
        // One byte now, then the file seems to end: fewer bytes than its size.
        return read_calls == 1 ? real_read(fd, buffer, 1) : 0;
    }
    if (count > 1 && fire("read_in_pieces")) {
        count = 1;
    }
    const ssize_t got = real_read(fd, buffer, count);
    if (fd > STDERR_FILENO && !of_proc(fd)) {
        act_at("read", fd);
    }
    return got;
}

// Reads at an offset are crc's look at the file after its write: an action named read_back
// happens once such a read has returned.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    const ssize_t got =
        next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buffer, count, offset);
    if (fd > STDERR_FILENO) {
        act_at("read_back", fd);
    }
    return got;
}

// A failing disk, an interrupted write, or a short one that the rest follows or an error does.
extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    // Only the trailer goes through write(); standard output is written by stdio's own calls.
    if (fd > STDERR_FILENO) {
        act_at("write", fd);
        ++write_calls;
        if (fire("write_error")) {
            errno = EIO;
            return -1;
        }
        if (write_calls <= 2 && fire("write_interrupted")) {
            errno = EINTR;
            return -1;
        }
        if (write_calls == 1 && count > 1 &&
            (fire("write_one_byte_then_rest") || fire("write_one_byte_then_error"))) {
            count = 1;
        }
        if (write_calls == 2 && fire("write_one_byte_then_error")) {
            errno = EIO;
            return -1;
        }
    }
    const ssize_t written = real_write(fd, buffer, count);
    if (fd > STDERR_FILENO) {
        // Once the write has returned, whether it wrote or failed.
        act_at("written", fd);
    }
    return written;
}

// A network file system reports a lost write at the flush, once; a failing disk, every time.
extern "C" int fdatasync(int fd)
{
    act_at("flush", fd);
    ++flush_calls;
    if ((flush_calls == 1 && fire("fdatasync")) || fire("fdatasync_always")) {
        errno = EIO;
        return -1;
    }
    return next<int (*)(int)>("fdatasync")(fd);
}

// Some NFS and FUSE mounts have no locks at all.
extern "C" int flock(int fd, int operation)
{
    act_at("lock", fd);
    return unless_fault<int>("no_locks", ENOLCK, "flock", fd, operation);
}

// The lease and its state, record locks and descriptor flags all go through fcntl.
extern "C" int fcntl64(int fd, int command, ...)
{
    va_list rest;
    va_start(rest, command);
    void* const argument = va_arg(rest, void*);
    va_end(rest);
    switch (command) {
    case F_SETLEASE:
        // NFS, some FUSE file systems and leases-enable=0 grant no lease.
        if (reinterpret_cast<std::intptr_t>(argument) == F_WRLCK && fire("no_lease")) {
            errno = EINVAL;
            return -1;
        }
        if (reinterpret_cast<std::intptr_t>(argument) == F_WRLCK) {
            // No fault: the kernel's own refusal of the lease (to a caller who does not own
            // the file, or with leases-enable at 0), recorded so that a test knows it staged one.
            // Another's open (EAGAIN) is no refusal of leases as such.
            const int result = real_fcntl(fd, command, argument);
            const int error = errno;
            if (result != 0 && error != EAGAIN) {
                fire("lease_refused");
            }
            errno = error;
            return result;
        }
        break;
    case F_GETLEASE: {
        // The kernel took the lease away after its break time, once crc had seen it whole.
        static int lease_checks = 0;
        act_at("lease", fd);
        if (++lease_checks > 1 && fire("lease_expired")) {
            return F_UNLCK;
        }
        break;
    }
    case F_OFD_SETLK:
        if (fire("no_locks")) {
            errno = ENOLCK;
            return -1;
        }
        break;
    default: break;
    }
    return real_fcntl(fd, command, argument);
}

namespace {

// crc's open of `path`, failed or played along with as the faults and the action say.
int open_as_planned(const char* path, int flags, mode_t mode)
{
    // The kernel's record of crc's descriptor once the break time ran out: the lease is gone
    // from it, whatever /proc/sys/fs/lease-break-time says now.
    if (std::strncmp(path, "/proc/self/fdinfo/", 18) == 0) {
        if (fire("no_proc")) {
            errno = ENOENT;
            return -1;
        }
        if (fire("lease_expired")) {
            const char record[] = "pos:\t0\nflags:\t02100002\nmnt_id:\t1\nino:\t1\n";
            const int fd = ::memfd_create("fdinfo", MFD_CLOEXEC);
            or_abort(fd >= 0 && real_write(fd, record, sizeof record - 1) == sizeof record - 1 &&
                     ::lseek(fd, 0, SEEK_SET) == 0);
            return fd;
        }
    }
    if ((flags & O_ACCMODE) == O_RDWR && std::strcmp(path, "/dev/null") != 0) {
        act_at("open", -1);
        // As in a container or chroot without /proc.
        if (std::strncmp(path, "/proc/", 6) == 0 && fire("no_proc")) {
            errno = ENOENT;
            return -1;
        }
        // Where no read-write open may happen at all: refused, and recorded.
        if (fire("read_write_open")) {
            errno = EACCES;
            return -1;
        }
        // Another process holds a lease on the file and never gives it up.
        if ((flags & O_NONBLOCK) != 0 && fire("open_would_block")) {
            refused_opens += 1;
            errno = EWOULDBLOCK;
            return -1;
        }
    }
    return next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

} // namespace

// Every open crc makes by name, of the file and of /proc.
extern "C" int open64(const char* path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return open_as_planned(path, flags, mode);
}

// With _FORTIFY_SOURCE, an open whose flags are not known at compile time is made through the
// C library's checking entry instead; it never creates, so it takes no mode.
extern "C" int __open64_2(const char* path, int flags)
{
    return open_as_planned(path, flags, 0);
}

// Time passes as crc waits on another process's lease: a second for every open refused, so that
// a wait of the kernel's 45 seconds takes a moment of the test's.
extern "C" int clock_gettime(clockid_t clock, timespec* now)
{
    const int result = next<int (*)(clockid_t, timespec*)>("clock_gettime")(clock, now);
    if (result == 0 && clock == CLOCK_MONOTONIC) {
        now->tv_sec += refused_opens;
    }
    return result;
}

// A descriptor whose position cannot be told.
extern "C" off64_t lseek64(int fd, off64_t offset, int whence)
{
    return unless_fault<off64_t>("lseek", ESPIPE, "lseek64", fd, offset, whence);
}

// A cut that fails, as on a failing disk.
extern "C" int ftruncate64(int fd, off64_t length)
{
    act_at("cut", fd);
    return unless_fault<int>("ftruncate", EIO, "ftruncate64", fd, length);
}
