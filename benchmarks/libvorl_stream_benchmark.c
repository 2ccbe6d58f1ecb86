/* Telemetry through libvorl: reports per second from one virtual unit
 * (VORL_VIRTUAL_RATE=0, so the device never waits), read in batches from a
 * stream as a C program would.
 *   libvorl_stream_benchmark FOLDER REPORTS */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vorl/vorl.h>

static double seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: libvorl_stream_benchmark FOLDER REPORTS\n");
        return 2;
    }
    const unsigned long long wanted = strtoull(argv[2], NULL, 10);
    vorl_source source = {sizeof(vorl_source), VORL_SOURCE_VIRTUAL, argv[1]};
    vorl_context* context = NULL;
    vorl_unit* unit = NULL;
    vorl_stream* stream = NULL;
    if (vorl_context_open(&source, &context) != VORL_OK || vorl_unit_open(context, NULL, &unit) != VORL_OK) {
        fprintf(stderr, "cannot open the virtual unit in %s\n", argv[1]);
        return 1;
    }
    const double start = seconds();
    if (vorl_stream_open(unit, 0, &stream) != VORL_OK) return 1;
    static vorl_snapshot batch[4096];
    unsigned long long got = 0;
    while (got < wanted) {
        size_t count = 0;
        const int32_t status = vorl_stream_read(stream, batch, 4096, sizeof batch[0], -1, &count);
        if (status != VORL_OK) {
            fprintf(stderr, "stream ended: %s\n", vorl_status_name(status));
            return 1;
        }
        got += count;
    }
    const double elapsed = seconds() - start;
    vorl_stream_stats stats = {sizeof(vorl_stream_stats), 0, 0, 0, 0};
    vorl_stream_stats_get(stream, &stats);
    vorl_stream_close(stream);
    vorl_unit_close(unit);
    vorl_context_close(context);
    printf("%llu reports in %.3f s: %.0f reports/s (dropped %llu)\n", got, elapsed, (double)got / elapsed,
           (unsigned long long)stats.dropped);
    return 0;
}
