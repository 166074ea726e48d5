/*
 * Puts memory and open files behind one read-at-offset call by pairing a reader function with the
 * context pointer it casts back and a size fixed when the source is made.
 */
#include "collection/byte_source.h"

#include <cstring>

namespace {

bool read_memory(void *context, std::uint64_t offset, unsigned char *out, std::size_t count)
{
    // The context is the first byte; the readers stay within the size.
    if (count > 0)
        std::memcpy(out, static_cast<const unsigned char *>(context) + offset, count);
    return true;
}

#ifdef _WIN32
int seek(std::FILE *file, std::uint64_t offset, int whence)
{
    return _fseeki64(file, static_cast<__int64>(offset), whence);
}

std::int64_t tell(std::FILE *file)
{
    return _ftelli64(file);
}
#else
int seek(std::FILE *file, std::uint64_t offset, int whence)
{
    return fseeko(file, static_cast<off_t>(offset), whence);
}

std::int64_t tell(std::FILE *file)
{
    return ftello(file);
}
#endif

bool read_file(void *context, std::uint64_t offset, unsigned char *out, std::size_t count)
{
    auto *file = static_cast<std::FILE *>(context);
    // Seeking from the start before each read lets reads come in any order, though they all move
    // the file's one position. Fewer bytes than asked for count as a failure.
    return seek(file, offset, SEEK_SET) == 0 && std::fread(out, 1, count, file) == count;
}

}  // namespace

byte_source memory_source(std::span<const unsigned char> bytes)
{
    // The const is dropped only to fit the void pointer; read_memory puts it back before it reads.
    return {read_memory, const_cast<unsigned char *>(bytes.data()), bytes.size()};
}

bool file_source(std::FILE *file, byte_source &source)
{
    if (seek(file, 0, SEEK_END) != 0)
        return false;
    std::int64_t size = tell(file);
    if (size < 0)
        return false;
    source = {read_file, file, static_cast<std::uint64_t>(size)};
    return true;
}
