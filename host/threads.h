// Threads of their own for the collection program's workers, started and
// waited for (one source file per platform: posix_threads.cpp,
// windows_threads.cpp). A thread the system refuses (no more processes for
// the user, no room for its stack) is an errno, as any host call's failure.
#pragma once

#ifdef _WIN32
struct thread_handle {
    void *handle = nullptr;
};
#else
#include <pthread.h>
struct thread_handle {
    pthread_t thread{};
};
#endif

// What a thread runs: `run(context)`. It stays in place until the thread
// has ended.
struct thread_work {
    void (*run)(void *context) = nullptr;
    void *context = nullptr;
};

// Starts `work` on a thread of its own: 0 or an errno.
int start_thread(thread_work &work, thread_handle &thread);

// Waits until a thread that start_thread started has ended.
void join_thread(thread_handle &thread);
