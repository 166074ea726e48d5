/*
 * Runs a caller's thread_work on a POSIX thread: start_thread passes its address, uncopied, to
 * run_work, which calls its function.
 */
#include "host/threads.h"

namespace {

void *run_work(void *context)
{
    thread_work &work = *static_cast<thread_work *>(context);
    work.run(work.context);
    return nullptr;
}

}  // namespace

int start_thread(thread_work &work, thread_handle &thread)
{
    return pthread_create(&thread.thread, nullptr, run_work, &work);
}

void join_thread(thread_handle &thread)
{
    pthread_join(thread.thread, nullptr);
}
