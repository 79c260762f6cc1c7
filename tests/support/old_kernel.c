// Runs a program as a kernel before statx (Linux 4.11) would: a seccomp filter answers statx with
// ENOSYS, and fstatat refuses the statx sync flags (AT_STATX_SYNC_TYPE) with EINVAL, as such a
// kernel refuses every flag it does not know. The C library's own statx then falls back to
// fstatat with those flags, as glibc's and musl's do. x86-64 only.
// Usage: old_kernel PROGRAM [ARG...]
// Before it starts the program, it checks that the filter answers as meant, and stops with status
// 125 where it does not, so a run under it cannot pass without the old kernel's answers.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef __x86_64__
#error "old_kernel's filter knows x86-64's system call numbers only"
#endif

#define STATX_SYNC_FLAGS 0x6000 // AT_STATX_SYNC_TYPE, as <linux/fcntl.h> defines it

// Installs the filter for this process and every program it starts; 0, or -1 with errno set.
static int install_filter(void)
{
    struct sock_filter steps[] = {
        // Another ABI's numbers (i386, x32) mean other calls: those pass.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 0, 3),
        // fstatat's flags, the fourth argument; an int, so its low 32 bits.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, STATX_SYNC_FLAGS, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
    };
    struct sock_fprog program = {.len = sizeof steps / sizeof steps[0], .filter = steps};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return -1;
    }
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
}

// Returns whether the kernel now answers as one before statx: statx is ENOSYS, fstatat with a
// sync flag EINVAL, and fstatat without one still works.
static int answers_as_old_kernel(void)
{
    char status[256];
    struct stat plain;
    errno = 0;
    if (syscall(__NR_statx, AT_FDCWD, "/", 0, 0x7ffU, status) != -1 || errno != ENOSYS) {
        return 0;
    }
    errno = 0;
    if (syscall(__NR_newfstatat, AT_FDCWD, "/", &plain, 0x2000) != -1 || errno != EINVAL) {
        return 0;
    }
    return syscall(__NR_newfstatat, AT_FDCWD, "/", &plain, 0) == 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: old_kernel PROGRAM [ARG...]\n");
        return 125;
    }
    if (install_filter() != 0) {
        fprintf(stderr, "old_kernel: seccomp filter refused: %s\n", strerror(errno));
        return 125;
    }
    if (!answers_as_old_kernel()) {
        fprintf(stderr, "old_kernel: the filter does not answer as a kernel before statx\n");
        return 125;
    }
    execvp(argv[1], argv + 1);
    fprintf(stderr, "old_kernel: cannot run %s: %s\n", argv[1], strerror(errno));
    return 127;
}
