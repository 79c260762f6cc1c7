/* A FUSE file system for the mount tests: it mirrors a folder, as bindfs does, and can be told
 * to behave as servers in the field do that crc must not be fooled by.
 *
 * Usage: fuse_mirror [--keep-cache] [--no-link-count] [--patch-before-write LOG]
 *                    [--at-offset] [--append-before-write LOG N] FOLDER MOUNTPOINT
 *   --keep-cache          the kernel keeps a file's cached pages across opens and ignores a
 *                         changed modification time (kernel_cache, auto_inval_data off), so a
 *                         change made in FOLDER is not seen through the mount until the cache
 *                         is dropped
 *   --no-link-count       every status reports a link count of 0, as a server that never fills
 *                         st_nlink does
 *   --patch-before-write  the first write that reaches the server is preceded by another
 *                         writer's: the first byte of the file in FOLDER becomes 'X', and the
 *                         line "patched" is appended to LOG
 *   --at-offset           every write lands at the offset the kernel gives, which for a file
 *                         opened for appending is the size the mount last saw, not the file's
 *                         true end (the server opens its files without O_APPEND), as servers
 *                         and network file systems do that do not append themselves
 *   --append-before-write every write that reaches the server is preceded by another writer's
 *                         append of N bytes 'L' to the file in FOLDER, and the line "appended"
 *                         is appended to LOG
 * It runs in the background once mounted; fusermount3 -u MOUNTPOINT ends it. */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int folder = -1; /* the mirrored folder, which every path is taken relative to */
static int keep_cache = 0;
static int no_link_count = 0;
static const char* patch_log = NULL;
static int patched = 0;
static int at_offset = 0;
static const char* append_log = NULL;
static long append_bytes = 0;

/* Returns the flags the server opens a file with for the kernel's `flags`. */
static int server_flags(int flags)
{
    flags &= ~O_NOFOLLOW;
    return at_offset ? flags & ~O_APPEND : flags;
}

/* Returns `path` (absolute on the mount) relative to the mirrored folder. */
static const char* below(const char* path)
{
    return path[1] == '\0' ? "." : path + 1;
}

static int result(int done)
{
    return done < 0 ? -errno : 0;
}

static void* mirror_init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    cfg->use_ino = 1;
    if (keep_cache) {
        cfg->kernel_cache = 1;
        cfg->auto_cache = 0;
        conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    }
    return NULL;
}

static int mirror_getattr(const char* path, struct stat* status, struct fuse_file_info* fi)
{
    const int done = fi != NULL ? fstat((int)fi->fh, status)
                                : fstatat(folder, below(path), status, AT_SYMLINK_NOFOLLOW);
    if (done == 0 && no_link_count) {
        status->st_nlink = 0;
    }
    return result(done);
}

static int mirror_open(const char* path, struct fuse_file_info* fi)
{
    const int fd = openat(folder, below(path), server_flags(fi->flags));
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int mirror_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    const int fd = openat(folder, below(path), server_flags(fi->flags) | O_CREAT, mode);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int mirror_read(const char* path, char* buffer, size_t size, off_t offset,
                       struct fuse_file_info* fi)
{
    (void)path;
    const ssize_t got = pread((int)fi->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

/* Another process rewrites the first byte of the file in the mirrored folder, once its
 * modification time can move on. */
static void patch_below(const char* path)
{
    const int fd = openat(folder, below(path), O_WRONLY);
    struct timespec pause = {0, 20000000};
    nanosleep(&pause, NULL);
    if (fd < 0 || pwrite(fd, "X", 1, 0) != 1) {
        abort();
    }
    close(fd);
    FILE* log = fopen(patch_log, "a");
    if (log == NULL) {
        abort();
    }
    fputs("patched\n", log);
    fclose(log);
}

/* Another process appends `append_bytes` bytes to the file in the mirrored folder. */
static void append_below(const char* path)
{
    const int fd = openat(folder, below(path), O_WRONLY | O_APPEND);
    char line[64];
    memset(line, 'L', sizeof line);
    if (fd < 0 || append_bytes > (long)sizeof line || write(fd, line, (size_t)append_bytes) != append_bytes) {
        abort();
    }
    close(fd);
    FILE* log = fopen(append_log, "a");
    if (log == NULL) {
        abort();
    }
    fputs("appended\n", log);
    fclose(log);
}

static int mirror_write(const char* path, const char* buffer, size_t size, off_t offset,
                        struct fuse_file_info* fi)
{
    if (patch_log != NULL && !patched) {
        patched = 1;
        patch_below(path);
    }
    if (append_log != NULL) {
        append_below(path);
    }
    /* A file opened for appending was opened so here too, unless --at-offset: the bytes go to
     * its true end. */
    const ssize_t put = pwrite((int)fi->fh, buffer, size, offset);
    return put < 0 ? -errno : (int)put;
}

static int mirror_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi != NULL) {
        return result(ftruncate((int)fi->fh, size));
    }
    const int fd = openat(folder, below(path), O_WRONLY);
    if (fd < 0) {
        return -errno;
    }
    const int done = result(ftruncate(fd, size));
    close(fd);
    return done;
}

static int mirror_chmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    return result(fi != NULL ? fchmod((int)fi->fh, mode) : fchmodat(folder, below(path), mode, 0));
}

static int mirror_utimens(const char* path, const struct timespec times[2],
                          struct fuse_file_info* fi)
{
    return result(fi != NULL ? futimens((int)fi->fh, times)
                             : utimensat(folder, below(path), times, AT_SYMLINK_NOFOLLOW));
}

static int mirror_readlink(const char* path, char* target, size_t size)
{
    const ssize_t length = readlinkat(folder, below(path), target, size - 1);
    if (length < 0) {
        return -errno;
    }
    target[length] = '\0';
    return 0;
}

static int mirror_unlink(const char* path)
{
    return result(unlinkat(folder, below(path), 0));
}

/* Also how libfuse hides a file that is unlinked while open: renamed, until its last close. */
static int mirror_rename(const char* from, const char* to, unsigned int flags)
{
    return flags != 0 ? -EINVAL : result(renameat(folder, below(from), folder, below(to)));
}

static int mirror_fsync(const char* path, int data_only, struct fuse_file_info* fi)
{
    (void)path;
    return result(data_only ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int mirror_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int mirror_statfs(const char* path, struct statvfs* status)
{
    (void)path;
    return result(fstatvfs(folder, status));
}

static const struct fuse_operations operations = {
    .init = mirror_init,
    .getattr = mirror_getattr,
    .open = mirror_open,
    .create = mirror_create,
    .read = mirror_read,
    .write = mirror_write,
    .truncate = mirror_truncate,
    .chmod = mirror_chmod,
    .utimens = mirror_utimens,
    .readlink = mirror_readlink,
    .unlink = mirror_unlink,
    .rename = mirror_rename,
    .fsync = mirror_fsync,
    .release = mirror_release,
    .statfs = mirror_statfs,
};

int main(int argc, char** argv)
{
    int next = 1;
    for (; next < argc && strncmp(argv[next], "--", 2) == 0; ++next) {
        if (strcmp(argv[next], "--keep-cache") == 0) {
            keep_cache = 1;
        } else if (strcmp(argv[next], "--no-link-count") == 0) {
            no_link_count = 1;
        } else if (strcmp(argv[next], "--patch-before-write") == 0 && next + 1 < argc) {
            patch_log = argv[++next];
        } else if (strcmp(argv[next], "--at-offset") == 0) {
            at_offset = 1;
        } else if (strcmp(argv[next], "--append-before-write") == 0 && next + 2 < argc) {
            append_log = argv[++next];
            append_bytes = strtol(argv[++next], NULL, 10);
        } else {
            fprintf(stderr, "fuse_mirror: unknown option %s\n", argv[next]);
            return 2;
        }
    }
    if (argc - next != 2) {
        fprintf(stderr, "usage: fuse_mirror [OPTION...] FOLDER MOUNTPOINT\n");
        return 2;
    }
    folder = open(argv[next], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        perror(argv[next]);
        return 1;
    }
    char* fuse_argv[] = {argv[0], argv[next + 1], "-o", "fsname=fuse_mirror,allow_other", NULL};
    return fuse_main(4, fuse_argv, &operations, NULL);
}
