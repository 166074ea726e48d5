#include "collection/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "collection/progress.h"
#include "host/process.h"

namespace {

struct main_thread_work {
    collection_state &state;
    progress_line &progress;
    int &signal_number;
};

void take_signal_and_draw(collection_state &state, progress_line &progress, int &signal_number, int milliseconds)
{
    int taken = take_ending_signal(milliseconds);
    if (taken != 0 && signal_number == 0) {
        signal_number = taken;
        state.stop.store(true);
    }
    std::ptrdiff_t all = static_cast<std::ptrdiff_t>(state.given.plan.size()) + state.images_beyond_plan.load();
    try {
        draw_progress(progress, state.finished.load(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(all, 0)));
    } catch (const std::bad_alloc &) {
        state.out_of_memory.store(true);
        state.stop.store(true);
    }
}

void between_images(void *context)
{
    main_thread_work &work = *static_cast<main_thread_work *>(context);
    take_signal_and_draw(work.state, work.progress, work.signal_number, 0);
}

// A worker: its room and its thread.
struct worker_thread {
    collection_state *state = nullptr;
    std::atomic<std::size_t> *running = nullptr;
    worker_buffers_pointer room;
    thread_work work;
    thread_handle thread;
};

void work_on_images(void *context)
{
    worker_thread &worker = *static_cast<worker_thread *>(context);
    take_images(*worker.state, *worker.room);
    if (worker.running->fetch_sub(1) == 1)
        wake_signal_taker();
}

// Up to `wanted` workers started, each with its room, in `workers`: how
// many started. Where the system refuses a thread (no more processes for
// the user, no room for its stack) or there is no memory for a room, the
// run goes on with those started, and says so in one line; where none
// started, `workers` holds the one room the main thread works with, if
// there was memory for it. The threads are the host's own (host/process.h),
// whose refusal is an errno, as every host call's.
std::size_t start_workers(collection_state &state, std::size_t wanted, std::atomic<std::size_t> &running,
                          std::vector<worker_thread> &workers)
{
    workers.reserve(wanted);  // in place: each thread is given its worker
    std::size_t started = 0;
    int refused = 0;
    while (started < wanted) {
        worker_buffers_pointer room = new_worker_buffers();
        if (!room) {
            refused = ENOMEM;
            break;
        }
        worker_thread &worker = workers.emplace_back();
        worker.state = &state;
        worker.running = &running;
        worker.room = std::move(room);
        worker.work = {work_on_images, &worker};
        running.fetch_add(1);
        if (int error = start_thread(worker.work, worker.thread); error != 0) {
            running.fetch_sub(1);
            if (started > 0)
                workers.pop_back();
            refused = error;
            break;
        }
        ++started;
    }
    if (refused == 0)
        return started;
    if (started > 0)
        std::fprintf(stderr, "imgsieve-collection: %zu of %zu workers could start (%s): the run goes on with %zu\n",
                     started, wanted, std::strerror(refused), started);
    else if (!workers.empty())
        std::fprintf(stderr, "imgsieve-collection: no worker could start (%s): the run goes on in the main thread\n",
                     std::strerror(refused));
    return started;
}

}  // namespace

int work_through_plan(collection_state &state, unsigned jobs)
{
    int signal_number = take_ending_signal(0);
    progress_line progress;
    if (signal_number != 0 || state.given.plan.empty()) {
        start_progress(progress);
        clear_progress(progress);
        return signal_number;
    }
    std::size_t wanted = std::min<std::size_t>(jobs, state.given.plan.size());
    std::atomic<std::size_t> running{0};
    std::vector<worker_thread> workers;
    const std::size_t started = start_workers(state, wanted, running, workers);
    start_progress(progress);
    if (started > 0) {
        while (running.load() > 0)
            take_signal_and_draw(state, progress, signal_number, 50);
        for (worker_thread &worker : workers)
            join_thread(worker.thread);
    } else if (!workers.empty()) {
        main_thread_work work{state, progress, signal_number};
        take_images(state, *workers.front().room, between_images, &work);
    } else {
        state.out_of_memory.store(true);
    }
    clear_progress(progress);
    return signal_number;
}
