#include "host/process.h"

#include <array>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "host/posix/unfinished.h"

namespace {

// Big enough for a whole listing of 144 entries, each with an error line.
std::array<char, 32768> output_buffer{};

}  // namespace

bool open_standard_descriptors()
{
    bool output_was_closed = false;
    // open() takes the lowest free descriptor.
    for (;;) {
        int descriptor = open("/dev/null", O_RDWR);
        if (descriptor < 0)
            break;
        if (descriptor > 2) {
            close(descriptor);
            break;
        }
        if (descriptor == 1)
            output_was_closed = true;
    }
    return output_was_closed;
}

void buffer_standard_output()
{
    // Refused, standard output keeps the C library's buffer: the listing
    // then goes out in more writes, and nothing is lost.
    if (!isatty(fileno(stdout)))
        static_cast<void>(std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size()));
}

// std::signal cannot fail for these two.
void handle_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    handle_ending_signals();
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

namespace {

void *thread_start(void *context)
{
    thread_work &work = *static_cast<thread_work *>(context);
    work.run(work.context);
    return nullptr;
}

}  // namespace

int start_thread(thread_work &work, thread_handle &thread)
{
    return pthread_create(&thread.thread, nullptr, thread_start, &work);
}

void join_thread(thread_handle &thread)
{
    pthread_join(thread.thread, nullptr);
}
