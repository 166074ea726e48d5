/* The least work a correct run on the benchmark's image must do, as the
 * yardstick for bench/run.sh: the same two start-up probes, one read of
 * the image, the listing in one write, the disk folder, and per file an
 * anonymous file opened in it, one write, the link that names it and the
 * close. It knows
 * only what the benchmark's image needs (letters, digits and blanks in
 * names; a 35-track image) and checks nothing else.
 *
 *   least_work image.d64 [L]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static unsigned char image[772 * 256];

static char type_letter(unsigned char type, const char *letters)
{
    return (type & 0x0F) <= 4 ? letters[type & 0x0F] : letters[0];
}
static size_t image_length;
static unsigned char container[26 + 772 * 254];
static char output[32768];

static const unsigned char *block(int track, int sector)
{
    static const int zone_start[] = {0, 357, 490, 598};
    static const int zone_first[] = {1, 18, 25, 31};
    static const int zone_sectors[] = {21, 19, 18, 17};
    int z = track >= 31 ? 3 : track >= 25 ? 2 : track >= 18 ? 1 : 0;
    size_t at = (size_t)(zone_start[z] + (track - zone_first[z]) * zone_sectors[z] + sector) * 256;
    return at + 256 <= image_length ? image + at : NULL;
}

/* PETSCII letters as the listing shows them (lower case) or as the host
 * path has them (upper case). */
static void name_of(const unsigned char *petscii, int length, int upper, char *to)
{
    while (length > 1 && petscii[length - 1] == 0xA0)
        --length;
    for (int i = 0; i < length; ++i) {
        unsigned char c = petscii[i];
        to[i] = (char)(c >= 0x41 && c <= 0x5A && !upper ? c + 0x20 : c);
    }
    to[length] = 0;
}

static void probes(void)
{
    int fd = open("a, 56[]=+", O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        close(fd);
        unlink("a, 56[]=+");
    }
    const char *tmp = "/tmp/a.\\4::x@..$";
    fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        close(fd);
        int again = open(tmp, O_RDONLY);
        if (again >= 0)
            close(again);
        unlink(tmp);
    }
}

static void read_image(const char *name)
{
    int fd = open(name, O_RDONLY);
    ssize_t got;
    while (fd >= 0 && image_length < sizeof image &&
           (got = read(fd, image + image_length, sizeof image - image_length)) > 0)
        image_length += (size_t)got;
    if (fd >= 0)
        close(fd);
}

/* By the descriptor where the kernel allows it, else (refused with ENOENT
   once) through its name in /proc for the rest of the run. */
static int links_by_descriptor = 1;

static int name_unnamed(int fd, const char *path)
{
    if (links_by_descriptor) {
        if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT)
            return -1;
        links_by_descriptor = 0;
    }
    char own[32];
    snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, own, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

static void extract(const char *folder, const unsigned char *slot)
{
    size_t length = 26;
    memset(container, 0, 26);
    memcpy(container, "C64File", 7);
    for (int i = 0; i < 16 && slot[5 + i] != 0xA0; ++i)
        container[8 + i] = slot[5 + i];
    container[25] = slot[23];
    int track = slot[3], sector = slot[4];
    for (int blocks = 0; blocks < 772; ++blocks) {
        const unsigned char *b = block(track, sector);
        if (b == NULL)
            break;
        int count = b[0] != 0 ? 254 : b[1] > 1 ? b[1] - 1 : 0;
        memcpy(container + length, b + 2, (size_t)count);
        length += (size_t)count;
        if (b[0] == 0)
            break;
        track = b[0], sector = b[1];
    }
    static const char types[] = "DSPUR";
    char name[17], path[64];
    name_of(slot + 5, 16, 1, name);
    snprintf(path, sizeof path, "%s/%s.%c00", folder, name, type_letter(slot[2], types));
    /* Written unnamed, then named once whole: open, write, link, close. */
    int fd = open(folder, O_WRONLY | O_TMPFILE, 0666);
    if (fd >= 0) {
        if (write(fd, container, length) != (ssize_t)length || name_unnamed(fd, path) != 0)
            printf("ERROR! can't extract %s\n", path);
        close(fd);
    }
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 1;
    int list_only = argc > 2 && strchr(argv[2], 'L') != NULL;
    setvbuf(stdout, output, _IOFBF, sizeof output);
    probes();
    if (!list_only)
        printf("Multiplatform D64-image's files extractor v1.1\n"
               "(c) 2026 the imgsieve developers, released under the MIT licence\n"
               "Filenames status: Linux or something like it\n");
    read_image(argv[1]);

    const unsigned char *bam = block(18, 0);
    char disk[17], id[3], shown[24], folder[24];
    name_of(bam + 0x90, 16, 0, disk);
    name_of(bam + 0xA2, 2, 0, id);
    snprintf(shown, sizeof shown, "%s.%s", disk, id);
    name_of(bam + 0x90, 16, 1, disk);
    name_of(bam + 0xA2, 2, 1, id);
    snprintf(folder, sizeof folder, "%s.%s", disk, id);
    printf("diskname: %s\n", shown);
    if (!list_only)
        mkdir(folder, 0777);
    printf("#          FN        TA  RL   T   S  SZ\n");

    static const char types[] = "dspur";
    int number = 0, free_blocks = 663;
    for (const unsigned char *dir = block(18, 1); dir != NULL;
         dir = dir[0] != 0 ? block(dir[0], dir[1]) : NULL) {
        for (int j = 0; j < 8; ++j) {
            const unsigned char *slot = dir + 32 * j;
            if (slot[2] == 0)
                continue;
            char name[17];
            name_of(slot + 5, 16, 0, name);
            int size = slot[30] + 256 * slot[31];
            printf("%2d. %-16s %c%c %3d %3d %3d %3d\n", ++number, name, type_letter(slot[2], types),
                   (slot[2] & 0x40) != 0 ? 'r' : ' ', slot[23], slot[3], slot[4], size);
            if (!list_only)
                extract(folder, slot);
            free_blocks -= size;
        }
    }
    printf("%7d blocks free\n", free_blocks);
    return 0;
}
