/* vorl.dll as a program that links nothing of it finds it: loaded by path
 * with LoadLibrary, each function taken with GetProcAddress (as Python's
 * ctypes does), then a short round on a virtual unit in a fresh folder:
 * list, open, status, configuration, a stream of reports, and a closed
 * handle refused.
 *   wine_smoke PATH-OF-vorl.dll */
#include <stdio.h>
#include <string.h>

#include <windows.h>

#include <vorl/vorl.h>

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

typedef int32_t (*context_open_fn)(const vorl_source*, vorl_context**);
typedef int32_t (*context_close_fn)(vorl_context*);
typedef int32_t (*list_units_fn)(vorl_context*, const vorl_selector*, vorl_unit_list**);
typedef int32_t (*list_count_fn)(const vorl_unit_list*, size_t*);
typedef void (*list_free_fn)(vorl_unit_list*);
typedef int32_t (*unit_open_fn)(vorl_context*, const vorl_selector*, vorl_unit**);
typedef void (*unit_close_fn)(vorl_unit*);
typedef int32_t (*unit_status_fn)(vorl_unit*, uint32_t, vorl_snapshot*);
typedef int32_t (*unit_config_fn)(vorl_unit*, uint8_t*, size_t, size_t*, uint8_t*);
typedef int32_t (*stream_open_fn)(vorl_unit*, uint32_t, vorl_stream**);
typedef int32_t (*stream_read_fn)(vorl_stream*, void*, size_t, size_t, int32_t, size_t*);
typedef void (*stream_close_fn)(vorl_stream*);
typedef int32_t (*last_error_fn)(char*, size_t, size_t*);

/* A function of the DLL by name; a missing one is a failure. */
static FARPROC function(HMODULE library, const char* name) {
    FARPROC found = GetProcAddress(library, name);
    if (found == NULL) {
        fprintf(stderr, "vorl.dll exports no %s\n", name);
        ++failures;
    }
    return found;
}

#define TAKE(type, name) type name = (type)(void (*)(void))function(library, "vorl_" #name)

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: wine_smoke PATH-OF-vorl.dll\n");
        return 2;
    }
    char path[MAX_PATH];
    /* A path of the build machine is one on Wine's drive Z:. */
    snprintf(path, sizeof path, "%s%s", argv[1][0] == '/' ? "Z:" : "", argv[1]);
    for (char* c = path; *c != '\0'; ++c) {
        if (*c == '/') *c = '\\';
    }
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return 1;
    }
    TAKE(context_open_fn, context_open);
    TAKE(context_close_fn, context_close);
    TAKE(list_units_fn, list_units);
    TAKE(list_count_fn, unit_list_count);
    TAKE(list_free_fn, unit_list_free);
    TAKE(unit_open_fn, unit_open);
    TAKE(unit_close_fn, unit_close);
    TAKE(unit_status_fn, unit_status);
    TAKE(unit_config_fn, unit_config);
    TAKE(stream_open_fn, stream_open);
    TAKE(stream_read_fn, stream_read);
    TAKE(stream_close_fn, stream_close);
    TAKE(last_error_fn, last_error);
    if (failures > 0) return 1;

    char folder[MAX_PATH];
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    snprintf(folder, sizeof folder, "%svorl-smoke-%lu-%lu", temp, (unsigned long)GetCurrentProcessId(),
             (unsigned long)GetTickCount());
    vorl_source source = {sizeof(vorl_source), VORL_SOURCE_VIRTUAL, folder};
    vorl_context* context = NULL;
    CHECK(context_open(&source, &context) == VORL_OK);

    vorl_unit_list* list = NULL;
    size_t count = 0;
    CHECK(list_units(context, NULL, &list) == VORL_OK);
    CHECK(unit_list_count(list, &count) == VORL_OK && count == 1);
    unit_list_free(list);

    vorl_unit* unit = NULL;
    CHECK(unit_open(context, NULL, &unit) == VORL_OK);
    vorl_snapshot snapshot;
    CHECK(unit_status(unit, 0, &snapshot) == VORL_OK);
    uint8_t tlvs[1024];
    size_t needed = 0;
    uint8_t slot = 9;
    CHECK(unit_config(unit, tlvs, sizeof tlvs, &needed, &slot) == VORL_OK && needed > 0 && slot <= 1);

    vorl_stream* stream = NULL;
    CHECK(stream_open(unit, 0, &stream) == VORL_OK);
    vorl_snapshot reports[16];
    size_t got = 0;
    while (got < 16) {
        size_t taken = 0;
        if (stream_read(stream, reports + got, 16 - got, sizeof reports[0], 5000, &taken) != VORL_OK) break;
        got += taken;
    }
    CHECK(got == 16);
    stream_close(stream);
    unit_close(unit);
    CHECK(unit_status(unit, 0, &snapshot) == VORL_E_BAD_HANDLE);
    CHECK(context_close(context) == VORL_OK);

    if (failures > 0) {
        char text[512] = "";
        last_error(text, sizeof text, NULL);
        fprintf(stderr, "%d checks failed; last error: %s\n", failures, text);
    }
    FreeLibrary(library);
    return failures > 0 ? 1 : 0;
}
