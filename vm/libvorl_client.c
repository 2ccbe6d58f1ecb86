/* libvorl through the kernel's HID stack: in the VM, against
 * vorl-uhid-device, with the library's system source (hidraw). Lists the
 * one unit, reads its status and hardware information, streams reports
 * (each frame count one step after the last: nothing lost on the way),
 * changes the product string and restores the defaults, each with the
 * restart wait. Prints one line per step; exits 1 on the first failure.
 *   vorl-libvorl-client STEP REPORTS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vorl/vorl.h>

static int failed(const char* step, int32_t status) {
    char text[512] = "";
    vorl_last_error(text, sizeof text, NULL);
    printf("%s: %s: %s\n", step, vorl_status_name(status), text);
    return 1;
}

#define STEP(name, call)                                      \
    do {                                                      \
        const int32_t status_ = (call);                       \
        if (status_ != VORL_OK) return failed(name, status_); \
    } while (0)

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: vorl-libvorl-client STEP REPORTS\n");
        return 2;
    }
    const uint32_t step = (uint32_t)strtoul(argv[1], NULL, 10);
    const size_t wanted = (size_t)strtoul(argv[2], NULL, 10);
    vorl_source system = {sizeof(vorl_source), VORL_SOURCE_SYSTEM, NULL};
    vorl_context* context = NULL;
    vorl_unit_list* list = NULL;
    vorl_unit* unit = NULL;
    size_t count = 0;
    STEP("context", vorl_context_open(&system, &context));
    STEP("list", vorl_list_units(context, NULL, &list));
    STEP("count", vorl_unit_list_count(list, &count));
    vorl_unit_list_free(list);
    printf("units: %zu\n", count);
    STEP("open", vorl_unit_open(context, NULL, &unit));

    vorl_snapshot snapshot;
    STEP("status", vorl_unit_status(unit, 0, &snapshot));
    printf("status: %s\n", vorl_state_name(snapshot.state));
    vorl_hardware hardware = {sizeof(vorl_hardware), {0}, "", ""};
    STEP("hardware", vorl_unit_hardware(unit, &hardware));
    printf("dac: %s\n", hardware.dac);

    vorl_stream* stream = NULL;
    static vorl_snapshot reports[4096];
    size_t got = 0;
    if (wanted > 4096) return 2;
    STEP("stream", vorl_stream_open(unit, 0, &stream));
    while (got < wanted) {
        size_t taken = 0;
        STEP("stream read", vorl_stream_read(stream, reports + got, wanted - got, sizeof reports[0], 5000, &taken));
        got += taken;
    }
    vorl_stream_close(stream);
    size_t gaps = 0;
    for (size_t i = 1; i < got; ++i) gaps += reports[i].frame_count - reports[i - 1].frame_count != step;
    printf("reports: %zu, gaps: %zu\n", got, gaps);
    if (gaps != 0) return 1;

    uint8_t slot = 0;
    vorl_config_change change = {sizeof(vorl_config_change), 0, 0, 0, NULL, "Vorl from C", NULL};
    STEP("configure", vorl_unit_configure(unit, &change, NULL, NULL, &slot));
    char product[64];
    STEP("product", vorl_unit_text(unit, VORL_TEXT_PRODUCT, product, sizeof product, NULL));
    printf("configured: %s (slot %u)\n", product, (unsigned)slot);
    STEP("reset config", vorl_unit_reset_config(unit, NULL, NULL, &slot));
    STEP("product", vorl_unit_text(unit, VORL_TEXT_PRODUCT, product, sizeof product, NULL));
    printf("defaults: %s (slot %u)\n", product, (unsigned)slot);

    vorl_unit_close(unit);
    STEP("close", vorl_context_close(context));
    return 0;
}
