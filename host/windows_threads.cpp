#include "host/threads.h"

#include <cerrno>
#include <cstdint>

#include <process.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

unsigned __stdcall run_work(void *context)
{
    thread_work &work = *static_cast<thread_work *>(context);
    work.run(work.context);
    return 0;
}

}  // namespace

// _beginthreadex (not CreateThread), so that the C runtime is set up for
// the thread; it gives the reason of a refusal in errno.
int start_thread(thread_work &work, thread_handle &thread)
{
    std::uintptr_t handle = _beginthreadex(nullptr, 0, run_work, &work, 0, nullptr);
    if (handle == 0)
        return errno != 0 ? errno : EAGAIN;
    thread.handle = reinterpret_cast<void *>(handle);
    return 0;
}

void join_thread(thread_handle &thread)
{
    WaitForSingleObject(thread.handle, INFINITE);
    CloseHandle(thread.handle);
    thread.handle = nullptr;
}
