// Holds every signal that can be held for as long as it lives, so that a signal that arrives
// meanwhile acts only once the file is settled, not between a write and its cut-back.
#pragma once

#include <csignal>
#include <cstddef>
#include <sys/syscall.h>
#include <unistd.h>

namespace crc_tool {

class signals_held {
public:
    // The C library's sigprocmask leaves out the two real-time signals it keeps for its threads,
    // whose default action ends the process as well; crc starts no threads, so the system call
    // itself blocks them too. Only SIGKILL and SIGSTOP, which no process can hold, remain.
    signals_held()
    {
        unsigned long all[words];
        for (unsigned long& word : all) {
            word = ~0UL;
        }
        ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, all, previous_, sizeof all);
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
    // A signal that arrived meanwhile is delivered here, as the mask is restored.
    ~signals_held()
    {
        ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, previous_, nullptr, sizeof previous_);
    }

private:
    // The kernel's signal set, one bit per signal: its size is what the system call checks.
    // The C library's _NSIG is one past its highest signal, 65 on most CPUs; on MIPS it is 128,
    // a signal short of the kernel's set, so the bits are rounded up to whole words.
    static constexpr std::size_t bits_per_word = 8 * sizeof(unsigned long);
    static constexpr std::size_t words = (_NSIG - 1 + bits_per_word - 1) / bits_per_word;
    unsigned long previous_[words] = {};
};

} // namespace crc_tool
