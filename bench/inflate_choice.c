/* Size-and-speed comparison behind the program's choice of inflater (storage/README.md):
 * zlib's inflate, streamed in 64 KiB pieces as the program reads a record, against
 * libdeflate's whole-buffer decompressor, on the same zlib stream, in turns.
 *   inflate_choice FILE [ROUNDS]   (built by bench/inflate_choice.sh)
 * Prints the median time of each and the ratio. */
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#define PIECE (64 * 1024)

/* Seconds as a double from a monotonic clock, so only differences between two calls are
   meaningful. */
static double Now(void) {
#ifdef _WIN32
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return (double)c.QuadPart / (double)f.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
#endif
}

/* Ascending order for qsort; the second comparison yields 1 or 0, covering greater and equal. */
static int Cmp(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* The program's way: pieces in, pieces out, every byte summed so the work is kept. */
static unsigned long Streamed(const unsigned char* packed, size_t packed_size) {
    /* One static output piece, overwritten by every inflate call, so memory stays at 64 KiB
       whatever the record's size. */
    static unsigned char out[PIECE];
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) exit(2);
    size_t offset = 0;
    unsigned long sum = 0;
    int r;
    do {
        if (z.avail_in == 0) {
            /* The last piece is the remainder: a 150 KiB stream is fed as 64, 64 and 22 KiB. */
            const size_t n = packed_size - offset < PIECE ? packed_size - offset : PIECE;
            z.next_in = (unsigned char*)packed + offset;
            z.avail_in = (unsigned)n;
            offset += n;
        }
        z.next_out = out;
        z.avail_out = PIECE;
        r = inflate(&z, Z_NO_FLUSH);
        /* The byte count plus one output byte keeps the work observable; for any nonempty output
           the sum is nonzero, which main checks. */
        sum += PIECE - z.avail_out;
        sum += out[0];
    } while (r == Z_OK || (r == Z_BUF_ERROR && offset < packed_size));
    if (r != Z_STREAM_END) exit(3);
    inflateEnd(&z);
    return sum;
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    /* Seven rounds unless given; after sorting, index rounds / 2 is the median, e.g. the fourth of
       seven. */
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    const size_t size = (size_t)ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* raw = malloc(size);
    if (fread(raw, 1, size, f) != size) return 1;
    fclose(f);
    uLongf packed_size = compressBound(size);
    unsigned char* packed = malloc(packed_size);
    /* The stream is made here at level 9 from the input file, so both decompressors read identical
       bytes. */
    if (compress2(packed, &packed_size, raw, size, 9) != Z_OK) return 1;
    unsigned char* whole = malloc(size);
    struct libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    double* zt = calloc(rounds, sizeof *zt);
    double* dt = calloc(rounds, sizeof *dt);
    /* Each round times zlib and then libdeflate back to back, so drift in machine load touches
       both alike. */
    for (int i = 0; i < rounds; ++i) {
        double t = Now();
        if (Streamed(packed, packed_size) == 0) return 1;
        zt[i] = Now() - t;
        t = Now();
        size_t got = 0;
        if (libdeflate_zlib_decompress(d, packed, packed_size, whole, size, &got) != LIBDEFLATE_SUCCESS || got != size)
            return 4;
        dt[i] = Now() - t;
        /* Only libdeflate's whole-buffer output is compared with the input; a mismatch ends with
           status 5. */
        if (memcmp(whole, raw, size) != 0) return 5;
    }
    qsort(zt, rounds, sizeof *zt, Cmp);
    qsort(dt, rounds, sizeof *dt, Cmp);
    printf("input %zu bytes, zlib stream %lu bytes\n", size, (unsigned long)packed_size);
    printf("zlib inflate, 64 KiB pieces: %.1f ms (median of %d)\n", zt[rounds / 2] * 1e3, rounds);
    printf("libdeflate, whole buffer:    %.1f ms, holding %zu + %lu bytes at once\n", dt[rounds / 2] * 1e3, size,
           (unsigned long)packed_size);
    printf("libdeflate / zlib time: %.2fx\n", dt[rounds / 2] / zt[rounds / 2]);
    return 0;
}
