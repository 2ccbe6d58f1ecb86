/* libvorl from C, on virtual benches in a temporary folder: each part opens
 * a context of its own, since the virtual device reads its settings
 * (VORL_VIRTUAL_*) when a context opens it. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <threads.h>
#include <time.h>

#include <vorl/vorl.h>

int vorl_header_compiles_as_cxx(void);

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

#define CHECK_STATUS(call, expected)                                                                               \
    do {                                                                                                           \
        const int32_t got_ = (call);                                                                               \
        if (got_ != (expected)) {                                                                                  \
            char text_[512];                                                                                       \
            vorl_last_error(text_, sizeof text_, NULL);                                                            \
            fprintf(stderr, "%s:%d: %s gave %s, not %s (%s)\n", __FILE__, __LINE__, #call, vorl_status_name(got_), \
                    vorl_status_name(expected), text_);                                                            \
            ++failures;                                                                                            \
        }                                                                                                          \
    } while (0)

static char root[256];

/* A fresh virtual bench: its folder, and the settings it opens with. */
static vorl_context* bench(const char* name, const char* units, const char* rate, const char* fault) {
    char folder[512];
    snprintf(folder, sizeof folder, "%s/%s", root, name);
    setenv("VORL_VIRTUAL_UNITS", units, 1);
    setenv("VORL_VIRTUAL_RATE", rate, 1);
    /* Long enough that a restart wait always looks at least once. */
    setenv("VORL_VIRTUAL_RESTART_MS", "300", 1);
    if (fault != NULL) {
        setenv("VORL_VIRTUAL_FAULT", fault, 1);
    } else {
        unsetenv("VORL_VIRTUAL_FAULT");
    }
    vorl_source source = {sizeof(vorl_source), VORL_SOURCE_VIRTUAL, folder};
    vorl_context* context = NULL;
    CHECK_STATUS(vorl_context_open(&source, &context), VORL_OK);
    return context;
}

static vorl_unit* open_serial(vorl_context* context, const char* serial) {
    vorl_selector selector = {sizeof(vorl_selector), 0, 0, serial, NULL, NULL};
    vorl_unit* unit = NULL;
    CHECK_STATUS(vorl_unit_open(context, &selector, &unit), VORL_OK);
    return unit;
}

static void last_error_is(const char* expected) {
    char text[512];
    CHECK_STATUS(vorl_last_error(text, sizeof text, NULL), VORL_OK);
    if (strcmp(text, expected) != 0) {
        fprintf(stderr, "last error \"%s\", expected \"%s\"\n", text, expected);
        ++failures;
    }
}

/* Handles and arguments that are wrong never crash. */
static void test_bad_handles_and_arguments(void) {
    int foreign = 0;
    vorl_snapshot snapshot;
    size_t count = 0;
    CHECK(vorl_api_version() >= VORL_API_VERSION);
    CHECK(strlen(vorl_version()) > 0);
    CHECK(strcmp(vorl_status_name(VORL_E_NOT_FOUND), "VORL_E_NOT_FOUND") == 0);
    CHECK(strlen(vorl_status_message(12345)) > 0);
    CHECK(strcmp(vorl_state_name(VORL_STATE_RUNNING), "Running") == 0);
    CHECK(strcmp(vorl_state_name(99), "") == 0);

    CHECK_STATUS(vorl_unit_status(NULL, 0, &snapshot), VORL_E_BAD_HANDLE);
    CHECK_STATUS(vorl_unit_status((vorl_unit*)&foreign, 0, &snapshot), VORL_E_BAD_HANDLE);
    CHECK_STATUS(vorl_stream_read((vorl_stream*)&foreign, &snapshot, 1, sizeof snapshot, 0, &count), VORL_E_BAD_HANDLE);
    CHECK_STATUS(vorl_list_units((vorl_context*)&foreign, NULL, NULL), VORL_E_INVALID_ARGUMENT);
    CHECK_STATUS(vorl_context_close((vorl_context*)&foreign), VORL_E_BAD_HANDLE);
    CHECK_STATUS(vorl_context_close(NULL), VORL_OK);
    vorl_unit_close(NULL);
    vorl_stream_close((vorl_stream*)&foreign);

    vorl_source unknown_size = {sizeof(vorl_source) + 8, VORL_SOURCE_VIRTUAL, root};
    vorl_context* context = NULL;
    CHECK_STATUS(vorl_context_open(&unknown_size, &context), VORL_E_VERSION);
    vorl_source no_path = {sizeof(vorl_source), VORL_SOURCE_VIRTUAL, NULL};
    CHECK_STATUS(vorl_context_open(&no_path, &context), VORL_E_INVALID_ARGUMENT);
    vorl_source no_recording = {sizeof(vorl_source), VORL_SOURCE_REPLAY, "/nonexistent/unit.rec"};
    CHECK_STATUS(vorl_context_open(&no_recording, &context), VORL_E_IO);
    /* The size first, then the text, which asking for the size left alone. */
    size_t needed = 0;
    CHECK_STATUS(vorl_last_error(NULL, 0, &needed), VORL_E_BUFFER_TOO_SMALL);
    CHECK(needed == strlen("no such recording: /nonexistent/unit.rec") + 1);
    last_error_is("no such recording: /nonexistent/unit.rec");

    context = bench("handles", "1", "0", NULL);
    vorl_selector two_choices = {sizeof(vorl_selector), 0, 0, "a", "b", NULL};
    vorl_unit* unit = NULL;
    CHECK_STATUS(vorl_unit_open(context, &two_choices, &unit), VORL_E_INVALID_ARGUMENT);
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
    CHECK_STATUS(vorl_unit_status(unit, 0, NULL), VORL_E_INVALID_ARGUMENT);
    /* A context with a unit open stays open. */
    CHECK_STATUS(vorl_context_close(context), VORL_E_INVALID_ARGUMENT);
    vorl_unit_close(unit);
    /* Closed: the handle is refused, not followed. */
    CHECK_STATUS(vorl_unit_status(unit, 0, &snapshot), VORL_E_BAD_HANDLE);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);
    CHECK_STATUS(vorl_list_units(context, NULL, NULL), VORL_E_INVALID_ARGUMENT);
    vorl_unit_list* list = NULL;
    CHECK_STATUS(vorl_list_units(context, NULL, &list), VORL_E_BAD_HANDLE);
}

/* The device ID grammar of vorl-cli's --device; null is the default ID. */
static void test_device_ids(void) {
    static const struct {
        const char* text;
        int32_t status;
        uint16_t vendor, product;
    } cases[] = {
        {NULL, VORL_OK, 0x1209, 0x7c4f},
        {"12AB:cd34", VORL_OK, 0x12ab, 0xcd34},
        {"+12ab:+cd34", VORL_OK, 0x12ab, 0xcd34},
        {"0001209:0", VORL_OK, 0x1209, 0},
        {"ffff:FFFF", VORL_OK, 0xffff, 0xffff},
        {"0x12ab:cd34", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"12ab", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"12ab:cd34:1", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"12ab:", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"1ffff:1", VORL_E_INVALID_ARGUMENT, 0, 0},
        {" 12ab:cd34", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"12_ab:cd34", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"-1:1", VORL_E_INVALID_ARGUMENT, 0, 0},
        {"", VORL_E_INVALID_ARGUMENT, 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        uint16_t vendor = 0, product = 0;
        CHECK_STATUS(vorl_device_id_parse(cases[i].text, &vendor, &product), cases[i].status);
        if (cases[i].status == VORL_OK) CHECK(vendor == cases[i].vendor && product == cases[i].product);
    }
    uint16_t id = 0;
    CHECK_STATUS(vorl_device_id_parse("1:1", NULL, &id), VORL_E_INVALID_ARGUMENT);
}

static int32_t progress_calls = 0;
static int32_t count_progress(void* user, int32_t phase, uint32_t waited_ms) {
    (void)waited_ms;
    CHECK(user == &progress_calls);
    CHECK(phase >= VORL_PHASE_VERIFYING && phase <= VORL_PHASE_RETURNING);
    ++progress_calls;
    return 0;
}
static int32_t stop_at_once(void* user, int32_t phase, uint32_t waited_ms) {
    (void)user;
    (void)phase;
    (void)waited_ms;
    return 1;
}

/* Two units on a bench: choosing, reading, changing one of them. */
static void test_bench(void) {
    vorl_context* context = bench("bench", "2", "0", NULL);
    vorl_unit_list* list = NULL;
    size_t units = 0;
    CHECK_STATUS(vorl_list_units(context, NULL, &list), VORL_OK);
    CHECK_STATUS(vorl_unit_list_count(list, &units), VORL_OK);
    CHECK(units == 2);
    char serial[2][64];
    for (size_t i = 0; i < 2 && i < units; ++i) {
        uint16_t vid = 0, pid = 0;
        CHECK_STATUS(vorl_unit_list_id(list, i, &vid, &pid), VORL_OK);
        CHECK(vid == 0x1209 && pid == 0x7C4F);
        CHECK_STATUS(vorl_unit_list_text(list, i, VORL_TEXT_SERIAL, serial[i], sizeof serial[i], NULL), VORL_OK);
    }
    CHECK(strcmp(serial[0], serial[1]) != 0);
    CHECK_STATUS(vorl_unit_list_text(list, 2, VORL_TEXT_SERIAL, serial[0], 64, NULL), VORL_E_INVALID_ARGUMENT);
    vorl_unit_list_free(list);

    vorl_unit* unit = NULL;
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_E_AMBIGUOUS);
    CHECK(unit == NULL);
    /* The facts of the failure: the serials to choose among. */
    vorl_failure facts = {sizeof(vorl_failure), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    CHECK_STATUS(vorl_last_error_facts(&facts), VORL_OK);
    CHECK(facts.status == VORL_E_AMBIGUOUS && facts.matching == 2 && facts.serials_present == 2);
    CHECK(facts.hint == VORL_HINT_CHOOSE_AMONG_SERIALS);
    char fact[64];
    CHECK_STATUS(vorl_last_error_text(VORL_FACT_SERIAL_PRESENT, 1, fact, sizeof fact, NULL), VORL_OK);
    CHECK(strcmp(fact, serial[1]) == 0);
    CHECK_STATUS(vorl_last_error_text(VORL_FACT_SERIAL_PRESENT, 2, fact, sizeof fact, NULL), VORL_E_INVALID_ARGUMENT);
    CHECK_STATUS(vorl_last_error_text(VORL_FACT_KIND, 0, fact, sizeof fact, NULL), VORL_OK);
    CHECK(strcmp(fact, "ambiguous") == 0);
    vorl_selector nobody = {sizeof(vorl_selector), 0, 0, "nobody", NULL, NULL};
    CHECK_STATUS(vorl_unit_open(context, &nobody, &unit), VORL_E_NOT_FOUND);
    /* A plain sentence, which names the serials present; reading the facts
     * (even a refused index) leaves it as it is. */
    CHECK_STATUS(vorl_last_error_text(VORL_FACT_OTHER_ID, 0, fact, sizeof fact, NULL), VORL_E_INVALID_ARGUMENT);
    CHECK_STATUS(vorl_last_error_facts(&facts), VORL_OK);
    CHECK(facts.status == VORL_E_NOT_FOUND && facts.serials_present == 2);
    char sentence[512];
    snprintf(sentence, sizeof sentence,
             "no VORL unit with serial \"nobody\" is present under 1209:7c4f; serials present: %s, %s", serial[0],
             serial[1]);
    last_error_is(sentence);

    unit = open_serial(context, serial[1]);
    /* Too small: cut, NUL-terminated, with the size it needs. */
    char text[4];
    size_t needed = 0;
    CHECK_STATUS(vorl_unit_text(unit, VORL_TEXT_SERIAL, text, sizeof text, &needed), VORL_E_BUFFER_TOO_SMALL);
    CHECK(needed == strlen(serial[1]) + 1);
    CHECK(strlen(text) == 3 && strncmp(text, serial[1], 3) == 0);
    CHECK_STATUS(vorl_unit_text(unit, 99, text, sizeof text, NULL), VORL_E_INVALID_ARGUMENT);

    vorl_snapshot snapshot;
    CHECK_STATUS(vorl_unit_status(unit, 0, &snapshot), VORL_OK);
    CHECK(strlen(vorl_state_name(snapshot.state)) > 0);
    CHECK(snapshot.received_ns > 1600000000LL * 1000000000LL);

    uint8_t tlvs[1024];
    uint8_t slot = 9;
    CHECK_STATUS(vorl_unit_config(unit, NULL, 0, &needed, &slot), VORL_E_BUFFER_TOO_SMALL);
    CHECK(needed > 4 && needed <= sizeof tlvs);
    CHECK_STATUS(vorl_unit_config(unit, tlvs, sizeof tlvs, &needed, &slot), VORL_OK);
    CHECK(slot <= 1);

    vorl_hardware hardware = {sizeof(vorl_hardware), {0}, "", ""};
    CHECK_STATUS(vorl_unit_hardware(unit, &hardware), VORL_OK);
    CHECK(strlen(hardware.dac) > 0 && strlen(hardware.firmware) > 0);

    /* Another unit's serial is refused before anything is written. */
    vorl_config_change taken = {sizeof(vorl_config_change), 0, 0, 0, NULL, NULL, serial[0]};
    CHECK_STATUS(vorl_unit_configure(unit, &taken, NULL, NULL, NULL), VORL_E_INVALID_CONFIG);
    vorl_config_change empty_product = {sizeof(vorl_config_change), 0, 0, 0, NULL, "", NULL};
    CHECK_STATUS(vorl_unit_configure(unit, &empty_product, NULL, NULL, NULL), VORL_E_INVALID_CONFIG);
    /* Control characters (C0, DEL, C1), refused as vorl-cli config refuses them. */
    static const char* const controlled[] = {"bad\x1bname", "del\x7f", "next\xc2\x85line"};
    for (size_t i = 0; i < sizeof controlled / sizeof controlled[0]; ++i) {
        vorl_config_change control = {sizeof(vorl_config_change), 0, 0, 0, controlled[i], controlled[i], NULL};
        CHECK_STATUS(vorl_unit_configure(unit, &control, NULL, NULL, NULL), VORL_E_INVALID_CONFIG);
    }

    vorl_config_change renamed = {sizeof(vorl_config_change), 0, 0, 0, "Bench maker", NULL, "LIBVORL-1"};
    CHECK_STATUS(vorl_unit_configure(unit, &renamed, count_progress, &progress_calls, &slot), VORL_OK);
    CHECK(progress_calls > 0);
    char now[64];
    CHECK_STATUS(vorl_unit_text(unit, VORL_TEXT_SERIAL, now, sizeof now, NULL), VORL_OK);
    CHECK(strcmp(now, "LIBVORL-1") == 0);
    CHECK_STATUS(vorl_unit_text(unit, VORL_TEXT_MANUFACTURER, now, sizeof now, NULL), VORL_OK);
    CHECK(strcmp(now, "Bench maker") == 0);
    vorl_unit* again = open_serial(context, "LIBVORL-1");
    vorl_unit_close(again);

    /* Allowed, a shared serial: the handle still follows its own unit, and
     * the serial no longer chooses one. */
    vorl_config_change shared = {
        sizeof(vorl_config_change), VORL_CONFIG_ALLOW_DUPLICATE_SERIAL, 0, 0, NULL, NULL, serial[0]};
    CHECK_STATUS(vorl_unit_configure(unit, &shared, NULL, NULL, &slot), VORL_OK);
    CHECK_STATUS(vorl_unit_text(unit, VORL_TEXT_MANUFACTURER, now, sizeof now, NULL), VORL_OK);
    CHECK(strcmp(now, "Bench maker") == 0);
    vorl_selector by_shared_serial = {sizeof(vorl_selector), 0, 0, serial[0], NULL, NULL};
    CHECK_STATUS(vorl_unit_open(context, &by_shared_serial, &again), VORL_E_AMBIGUOUS);

    /* Restored defaults: the serial made of the hardware identifier again. */
    CHECK_STATUS(vorl_unit_reset_config(unit, NULL, NULL, &slot), VORL_OK);
    CHECK_STATUS(vorl_unit_text(unit, VORL_TEXT_SERIAL, now, sizeof now, NULL), VORL_OK);
    CHECK(strcmp(now, serial[1]) == 0);

    progress_calls = 0;
    CHECK_STATUS(vorl_unit_reboot(unit, 0, 1, count_progress, &progress_calls), VORL_OK);
    CHECK(progress_calls > 0);
    CHECK_STATUS(vorl_unit_status(unit, 0, &snapshot), VORL_OK);

    vorl_diagnosis* diagnosis = NULL;
    size_t checks = 0;
    int32_t which_unit = 0, result = 0;
    CHECK_STATUS(vorl_doctor(context, NULL, &diagnosis), VORL_OK);
    CHECK_STATUS(vorl_diagnosis_count(diagnosis, &checks), VORL_OK);
    CHECK(checks > 2);
    CHECK_STATUS(vorl_diagnosis_check(diagnosis, 0, &which_unit, &result), VORL_OK);
    CHECK(which_unit == -1 && result == VORL_CHECK_PASSED);
    CHECK_STATUS(vorl_diagnosis_text(diagnosis, 0, VORL_CHECK_KEY, now, sizeof now, NULL), VORL_OK);
    CHECK(strcmp(now, "present") == 0);
    CHECK_STATUS(vorl_diagnosis_check(diagnosis, 1, &which_unit, &result), VORL_OK);
    CHECK(which_unit == 0);
    CHECK_STATUS(vorl_diagnosis_text(diagnosis, checks, VORL_CHECK_KEY, now, sizeof now, NULL),
                 VORL_E_INVALID_ARGUMENT);
    vorl_diagnosis_free(diagnosis);

    /* Both units streamed at once, while a command goes to one of them:
     * each stream whole and in order. */
    vorl_unit* first = open_serial(context, serial[0]);
    vorl_stream* streams[2] = {NULL, NULL};
    CHECK_STATUS(vorl_stream_open(first, 0, &streams[0]), VORL_OK);
    CHECK_STATUS(vorl_stream_open(unit, 0, &streams[1]), VORL_OK);
    CHECK_STATUS(vorl_unit_hardware(first, &hardware), VORL_OK);
    for (size_t s = 0; s < 2; ++s) {
        vorl_snapshot reports[200];
        size_t got = 0;
        while (got < 200) {
            size_t count = 0;
            const int32_t status =
                vorl_stream_read(streams[s], reports + got, 200 - got, sizeof reports[0], -1, &count);
            CHECK_STATUS(status, VORL_OK);
            if (status != VORL_OK) break;
            got += count;
        }
        for (size_t i = 2; i < got; ++i) {
            CHECK(reports[i].frame_count - reports[i - 1].frame_count ==
                  reports[1].frame_count - reports[0].frame_count);
        }
        vorl_stream_close(streams[s]);
    }
    vorl_unit_close(first);

    /* A callback that says stop ends the wait; the unit restarts anyway. */
    CHECK_STATUS(vorl_unit_reboot(unit, 0, 1, stop_at_once, NULL), VORL_E_CANCELLED);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);
}

/* A unit's faults, each with the code it must give. */
static void test_fault_codes(void) {
    static const struct {
        const char* fault;
        int32_t expected;
    } cases[] = {
        {"nack:3", VORL_E_REJECTED},
        {"short-report", VORL_E_PROTOCOL},
        {"wrong-kind", VORL_E_PROTOCOL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char name[32];
        snprintf(name, sizeof name, "fault%zu", i);
        vorl_context* context = bench(name, "1", "0", cases[i].fault);
        vorl_unit* unit = NULL;
        CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
        uint8_t tlvs[1024];
        CHECK_STATUS(vorl_unit_config(unit, tlvs, sizeof tlvs, NULL, NULL), cases[i].expected);
        vorl_unit_close(unit);
        CHECK_STATUS(vorl_context_close(context), VORL_OK);
    }
}

static int cancel_soon(void* stream) {
    const struct timespec pause = {0, 100 * 1000 * 1000};
    thrd_sleep(&pause, NULL);
    return vorl_stream_cancel((vorl_stream*)stream) == VORL_OK ? 0 : 1;
}

static void test_streams(void) {
    vorl_context* context = bench("stream", "1", "0", NULL);
    vorl_unit* unit = NULL;
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);

    /* N reports in order, each with its time of receipt; a small ring drops. */
    vorl_stream* stream = NULL;
    CHECK_STATUS(vorl_stream_open(unit, UINT32_MAX, &stream), VORL_E_INVALID_ARGUMENT);
    CHECK_STATUS(vorl_stream_open(unit, VORL_STREAM_MAX_CAPACITY + 1, &stream), VORL_E_INVALID_ARGUMENT);
    CHECK_STATUS(vorl_stream_open(unit, 64, &stream), VORL_OK);
    vorl_snapshot reports[500];
    size_t got = 0;
    while (got < 500) {
        size_t count = 0;
        const int32_t status = vorl_stream_read(stream, reports + got, 500 - got, sizeof reports[0], -1, &count);
        CHECK_STATUS(status, VORL_OK);
        if (status != VORL_OK) break;
        got += count;
    }
    for (size_t i = 1; i < got; ++i) {
        CHECK(reports[i].received_ns >= reports[i - 1].received_ns);
        CHECK(reports[i].frame_count != reports[i - 1].frame_count);
    }
    /* A record larger than the library's keeps its tail. */
    struct {
        vorl_snapshot snapshot;
        uint32_t tail;
    } wide[2] = {{{0}, 0xABCDu}, {{0}, 0xABCDu}};
    size_t count = 0;
    CHECK_STATUS(vorl_stream_read(stream, wide, 2, sizeof wide[0], -1, &count), VORL_OK);
    CHECK(count >= 1 && wide[0].tail == 0xABCDu);
    CHECK_STATUS(vorl_stream_read(stream, reports, 1, sizeof(vorl_snapshot) - 4, 0, &count), VORL_E_VERSION);
    vorl_stream_stats stats = {sizeof(vorl_stream_stats), 0, 0, 0, 0};
    CHECK_STATUS(vorl_stream_stats_get(stream, &stats), VORL_OK);
    CHECK(stats.received >= got && stats.unusable == 0 && stats.buffered <= 64);

    vorl_stream_close(stream);

    /* A reader that does not keep up: the oldest are dropped and counted,
     * the newest kept in order. */
    CHECK_STATUS(vorl_stream_open(unit, 4, &stream), VORL_OK);
    const struct timespec moment = {0, 2 * 1000 * 1000};
    do {
        thrd_sleep(&moment, NULL);
        CHECK_STATUS(vorl_stream_stats_get(stream, &stats), VORL_OK);
    } while (stats.received < 20);
    CHECK(stats.buffered == 4 && stats.dropped + 4 <= stats.received);
    CHECK_STATUS(vorl_stream_read(stream, reports, 500, sizeof reports[0], 0, &count), VORL_OK);
    CHECK(count == 4);
    for (size_t i = 1; i < count; ++i)
        CHECK(reports[i].frame_count - reports[i - 1].frame_count == reports[i].cur_rate / 1000);
    CHECK_STATUS(vorl_stream_stats_get(stream, &stats), VORL_OK);
    CHECK(stats.dropped >= 16);
    vorl_stream_close(stream);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);

    /* A silent unit: nothing in time, a blocked read woken by a cancel from
     * another thread, and the end a silence makes. */
    context = bench("silent", "1", "0", "silent");
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
    vorl_stream* blocked = NULL;
    CHECK_STATUS(vorl_stream_open(unit, 0, &blocked), VORL_OK);
    count = 7;
    CHECK_STATUS(vorl_stream_read(blocked, reports, 1, sizeof reports[0], 0, &count), VORL_E_TIMEOUT);
    CHECK(count == 0);
    thrd_t canceller;
    CHECK(thrd_create(&canceller, cancel_soon, blocked) == thrd_success);
    CHECK_STATUS(vorl_stream_read(blocked, reports, 1, sizeof reports[0], -1, &count), VORL_E_CANCELLED);
    int cancelled = 1;
    thrd_join(canceller, &cancelled);
    CHECK(cancelled == 0);
    vorl_stream_close(blocked);
    CHECK_STATUS(vorl_stream_open(unit, 0, &stream), VORL_OK);
    CHECK_STATUS(vorl_stream_read(stream, reports, 1, sizeof reports[0], -1, &count), VORL_E_END_OF_STREAM);
    last_error_is("telemetry stream fell silent (no report within 1000 ms) after 0 reports");
    vorl_stream_ending ending = {sizeof(vorl_stream_ending), 0, 0, 0, 0, 0, 0};
    CHECK_STATUS(vorl_stream_ending_get(stream, &ending), VORL_OK);
    CHECK(ending.reason == VORL_END_SILENCE && ending.status == VORL_E_END_OF_STREAM && ending.waited_ms == 1000);
    vorl_stream_close(stream);
    /* Without a silence limit the caller's timeout decides: a read times
     * out after more than the second that ends a default stream. */
    vorl_stream_options patient = {sizeof(vorl_stream_options), 0, 0, 0};
    CHECK_STATUS(vorl_stream_open_with(unit, &patient, &stream), VORL_OK);
    CHECK_STATUS(vorl_stream_read(stream, reports, 1, sizeof reports[0], 1300, &count), VORL_E_TIMEOUT);
    CHECK_STATUS(vorl_stream_ending_get(stream, &ending), VORL_OK);
    CHECK(ending.reason == VORL_END_NONE && ending.status == VORL_OK);
    vorl_stream_close(stream);
    vorl_stream_options unknown = {sizeof(vorl_stream_options), 0, 0, 0x80};
    CHECK_STATUS(vorl_stream_open_with(unit, &unknown, &stream), VORL_E_INVALID_ARGUMENT);
    unknown.struct_size = 4;
    CHECK_STATUS(vorl_stream_open_with(unit, &unknown, &stream), VORL_E_VERSION);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);

    /* Reports that do not decode are counted and skipped; status refuses one. */
    context = bench("bad-state", "1", "0", "bad-state");
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
    CHECK_STATUS(vorl_unit_status(unit, 0, reports), VORL_E_PROTOCOL);
    CHECK_STATUS(vorl_stream_open(unit, 0, &stream), VORL_OK);
    do {
        thrd_sleep(&moment, NULL);
        CHECK_STATUS(vorl_stream_stats_get(stream, &stats), VORL_OK);
    } while (stats.unusable < 5);
    CHECK(stats.received == stats.unusable && stats.buffered == 0 && stats.dropped == 0);
    vorl_stream_close(stream);
    /* Told to, a stream ends at the first, as vorl-cli monitor does. */
    vorl_stream_options strict = {sizeof(vorl_stream_options), 0, 1000, VORL_STREAM_END_ON_UNUSABLE};
    CHECK_STATUS(vorl_stream_open_with(unit, &strict, &stream), VORL_OK);
    CHECK_STATUS(vorl_stream_read(stream, reports, 1, sizeof reports[0], -1, &count), VORL_E_END_OF_STREAM);
    CHECK_STATUS(vorl_stream_ending_get(stream, &ending), VORL_OK);
    CHECK(ending.reason == VORL_END_UNUSABLE && ending.unusable == 1 && ending.reports == 0 && ending.decoded);
    vorl_stream_close(stream);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);

    /* A unit gone mid-stream ends it with its code, after what came before. */
    context = bench("vanish", "1", "0", "vanish:20");
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
    CHECK_STATUS(vorl_stream_open(unit, 0, &stream), VORL_OK);
    got = 0;
    int32_t status = VORL_OK;
    while ((status = vorl_stream_read(stream, reports, 500, sizeof reports[0], -1, &count)) == VORL_OK) got += count;
    CHECK_STATUS(status, VORL_E_DISCONNECTED);
    CHECK(got == 20);
    last_error_is("the unit went away while reading telemetry");
    CHECK_STATUS(vorl_stream_ending_get(stream, &ending), VORL_OK);
    CHECK(ending.reason == VORL_END_DISCONNECTED && ending.status == VORL_E_DISCONNECTED && ending.reports == 20);
    vorl_stream_close(stream);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);
}

/* A recording of a virtual unit (made by vorl-cli record), replayed: it
 * answers what it recorded, refuses a change, and its telemetry ends. */
static void test_replay(const char* cli) {
    char recording[512], command[2048];
    snprintf(recording, sizeof recording, "%s/unit.rec", root);
    snprintf(command, sizeof command,
             "VORL_LOG=off VORL_VIRTUAL_UNITS=1 VORL_VIRTUAL_RATE=1000 VORL_VIRTUAL_FAULT= "
             "VORL_VIRTUAL_DEVICE='%s/recorded' '%s' record -o '%s' --seconds 1",
             root, cli, recording);
    CHECK(system(command) == 0);
    setenv("VORL_VIRTUAL_RATE", "0", 1); /* replayed as fast as it is read */
    vorl_source source = {sizeof(vorl_source), VORL_SOURCE_REPLAY, recording};
    vorl_context* context = NULL;
    vorl_unit* unit = NULL;
    vorl_stream* stream = NULL;
    CHECK_STATUS(vorl_context_open(&source, &context), VORL_OK);
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
    uint8_t tlvs[1024];
    CHECK_STATUS(vorl_unit_config(unit, tlvs, sizeof tlvs, NULL, NULL), VORL_OK);
    vorl_config_change change = {sizeof(vorl_config_change), 0, 0, 0, NULL, "changed", NULL};
    CHECK_STATUS(vorl_unit_configure(unit, &change, NULL, NULL, NULL), VORL_E_REJECTED);
    CHECK_STATUS(vorl_stream_open(unit, 0, &stream), VORL_OK);
    vorl_snapshot reports[256];
    size_t got = 0, count = 0;
    int32_t status = VORL_OK;
    while ((status = vorl_stream_read(stream, reports, 256, sizeof reports[0], -1, &count)) == VORL_OK) got += count;
    CHECK_STATUS(status, VORL_E_END_OF_STREAM);
    CHECK(got >= 100);
    /* The recording's end, not a silence; each report at its recorded time
     * (since the recording started, as the file has no calendar time). */
    vorl_stream_ending ending = {sizeof(vorl_stream_ending), 0, 0, 0, 0, 0, 0};
    CHECK_STATUS(vorl_stream_ending_get(stream, &ending), VORL_OK);
    CHECK(ending.reason == VORL_END_RECORDING && ending.reports == got);
    CHECK(reports[0].received_ns > 0 && reports[0].received_ns < 5000000000LL);
    vorl_stream_close(stream);
    vorl_unit_close(unit);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);
}

/*   vorl_c_test [VORL-CLI]: with the tool, a recording it makes is replayed too. */
/* Closing a unit cancels its streams: a read says so at once, and the
 * stream is freed by its own close. */
static void test_closing_a_unit(void) {
    vorl_context* context = bench("closing", "1", "0", NULL);
    vorl_unit* unit = NULL;
    CHECK_STATUS(vorl_unit_open(context, NULL, &unit), VORL_OK);
    vorl_stream* stream = NULL;
    CHECK_STATUS(vorl_stream_open(unit, 64, &stream), VORL_OK);
    vorl_unit_close(unit);
    vorl_snapshot reports[64];
    size_t count = 0;
    int32_t status = VORL_OK;
    while ((status = vorl_stream_read(stream, reports, 64, sizeof reports[0], -1, &count)) == VORL_OK) {}
    CHECK_STATUS(status, VORL_E_CANCELLED);
    CHECK_STATUS(vorl_context_close(context), VORL_E_INVALID_ARGUMENT); /* the stream is still open */
    vorl_stream_close(stream);
    CHECK_STATUS(vorl_context_close(context), VORL_OK);
}

int main(int argc, char** argv) {
    const char* tmp = getenv("TMPDIR");
    snprintf(root, sizeof root, "%s/libvorl-test-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    if (mkdtemp(root) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    CHECK(vorl_header_compiles_as_cxx() == VORL_API_VERSION);
    test_bad_handles_and_arguments();
    test_device_ids();
    test_bench();
    test_fault_codes();
    test_streams();
    test_closing_a_unit();
    if (argc > 1) test_replay(argv[1]);
    char command[512];
    snprintf(command, sizeof command, "rm -rf '%s'", root);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
    if (failures > 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures > 0 ? 1 : 0;
}
