/* Preloaded into one run of the tool by bench/run.sh. Counts the heap
 * allocations by the object that asked for them (the tool's own code, or
 * the C library's stdio), and the tool's block reads of the image: every
 * fseek offset and every fread. The summary goes to standard error at exit.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);

#define MAX_CALLS 65536

static void *alloc_callers[MAX_CALLS];
static unsigned alloc_count, new_count;
static long seek_offsets[MAX_CALLS];
static unsigned seek_count, read_count;
static size_t read_bytes;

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

typedef int (*fseek_fn)(FILE *, long, int);
typedef size_t (*fread_fn)(void *, size_t, size_t, FILE *);

int fseek(FILE *stream, long offset, int whence)
{
    static fseek_fn real;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "fseek"); /* POSIX: dlsym gives functions too */
    if (seek_count < MAX_CALLS)
        seek_offsets[seek_count] = offset;
    ++seek_count;
    return real(stream, offset, whence);
}

size_t fread(void *buffer, size_t size, size_t count, FILE *stream)
{
    static fread_fn real;
    if (real == NULL)
        *(void **)&real = dlsym(RTLD_NEXT, "fread");
    ++read_count;
    read_bytes += size * count;
    return real(buffer, size, count, stream);
}

static int by_value(const void *a, const void *b)
{
    long x = *(const long *)a, y = *(const long *)b;
    return (x > y) - (x < y);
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

    unsigned seeks = seek_count < MAX_CALLS ? seek_count : MAX_CALLS;
    qsort(seek_offsets, seeks, sizeof seek_offsets[0], by_value);
    unsigned distinct = 0;
    for (unsigned i = 0; i < seeks; ++i)
        if (i == 0 || seek_offsets[i] != seek_offsets[i - 1])
            ++distinct;
    fprintf(stderr, "image seeks: %u\ndistinct offsets sought: %u\nfreads: %u (%zu bytes)\n",
            seek_count, distinct, read_count, read_bytes);
}
