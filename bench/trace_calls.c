/* Preloaded into one run of the tool by bench/run.sh. Counts the heap
 * allocations by the object that asked for them (the tool's own code, or
 * the C library), and the reads of the image (the file whose name ends in
 * .d64): every read and lseek on its descriptor. The summary goes to
 * standard error at exit.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

#define MAX_CALLS 65536

static void *alloc_callers[MAX_CALLS];
static unsigned alloc_count, new_count;

static void note_alloc(void *caller)
{
    if (alloc_count < MAX_CALLS)
        alloc_callers[alloc_count] = caller;
    ++alloc_count;
}

void *malloc(size_t size)
{
    note_alloc(__builtin_return_address(0));
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    note_alloc(__builtin_return_address(0));
    return __libc_calloc(count, size);
}

void *realloc(void *old, size_t size)
{
    note_alloc(__builtin_return_address(0));
    return __libc_realloc(old, size);
}

/* operator new and new[]: any call is the C++ code's own. */
void *_Znwm(size_t size)
{
    ++new_count;
    return __libc_malloc(size);
}

void *_Znam(size_t size)
{
    ++new_count;
    return __libc_malloc(size);
}

static int image_fd = -1;
static unsigned image_reads, image_seeks;
static size_t image_bytes;

static int is_image(const char *name)
{
    size_t length = strlen(name);
    return length >= 4 && (strcmp(name + length - 4, ".d64") == 0 || strcmp(name + length - 4, ".D64") == 0);
}

typedef int (*open_fn)(const char *, int, ...);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef off_t (*lseek_fn)(int, off_t, int);

int open(const char *name, int flags, ...)
{
    static open_fn real;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "open"); /* POSIX: dlsym gives functions too */
    va_list more;
    va_start(more, flags);
    mode_t mode = (flags & O_CREAT) != 0 ? va_arg(more, mode_t) : 0;
    va_end(more);
    int fd = real(name, flags, mode);
    if (fd >= 0 && is_image(name))
        image_fd = fd;
    else if (fd == image_fd)
        image_fd = -1; /* the image's descriptor, closed and given again */
    return fd;
}

/* On 64-bit systems open64 is open. */
int open64(const char *name, int flags, ...) __attribute__((alias("open")));

ssize_t read(int fd, void *buffer, size_t count)
{
    static read_fn real;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "read");
    ssize_t got = real(fd, buffer, count);
    if (fd == image_fd) {
        ++image_reads;
        if (got > 0)
            image_bytes += (size_t)got;
    }
    return got;
}

off_t lseek(int fd, off_t offset, int whence)
{
    static lseek_fn real;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "lseek");
    if (fd == image_fd)
        ++image_seeks;
    return real(fd, offset, whence);
}

__attribute__((destructor)) static void report(void)
{
    /* Allocations by the object whose code asked for them. */
    const char *objects[16];
    unsigned counts[16];
    unsigned object_count = 0;
    unsigned recorded = alloc_count < MAX_CALLS ? alloc_count : MAX_CALLS;
    for (unsigned i = 0; i < recorded; ++i) {
        Dl_info where;
        const char *name = "?";
        if (dladdr(alloc_callers[i], &where) && where.dli_fname != NULL)
            name = where.dli_fname;
        unsigned k = 0;
        while (k < object_count && strcmp(objects[k], name) != 0)
            ++k;
        if (k == object_count && object_count < 16)
            objects[object_count] = name, counts[object_count++] = 0;
        if (k < object_count)
            ++counts[k];
    }
    fprintf(stderr, "allocations: %u\n", alloc_count);
    for (unsigned k = 0; k < object_count; ++k)
        fprintf(stderr, "allocations from %s: %u\n", objects[k], counts[k]);
    fprintf(stderr, "operator new calls: %u\n", new_count);

    fprintf(stderr, "image reads: %u\nimage bytes read: %zu\nimage seeks: %u\n", image_reads,
            image_bytes, image_seeks);
}
