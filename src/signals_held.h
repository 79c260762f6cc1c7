// Holds every signal that can be held for as long as it lives, so that a signal that arrives
// meanwhile acts only once the file is settled, not between a write and its cut-back.
#pragma once

#include <csignal>

class signals_held {
public:
    signals_held()
    {
        sigset_t all;
        ::sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, &previous_);
    }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
    // A signal that arrived meanwhile is delivered here, as the mask is restored.
    ~signals_held()
    {
        ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t previous_{};
};
