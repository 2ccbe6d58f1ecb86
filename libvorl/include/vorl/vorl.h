/*
 * libvorl: VORL units from C (and from anything that calls C, such as
 * Python's ctypes). The operations are the ones vorl-cli runs, on the same
 * code: listing, status, configuration, hardware information, configuration
 * updates and resets with their restart wait and verification, reboots,
 * telemetry streams and the doctor's checks.
 *
 * Conventions
 * - Every function that can fail returns an int32_t status: VORL_OK (0) or a
 *   negative VORL_E_* code. vorl_status_name() and vorl_status_message() give
 *   static texts for a code; vorl_last_error() copies the calling thread's
 *   sentence for its last failure, and vorl_last_error_facts(),
 *   vorl_last_error_text() and vorl_last_error_entries() its facts.
 * - Handles are opaque. A null or closed handle, a null pointer where one is
 *   required, or a buffer too small is a status code, never a crash. No C++
 *   exception leaves the library.
 * - Strings are UTF-8. The library writes them into buffers the caller owns:
 *   `capacity` bytes at `buffer`, always terminated with a NUL when
 *   capacity > 0; `needed`, when not null, receives the length the whole
 *   text needs including its NUL. A text that does not fit is cut at a
 *   character boundary and the call returns VORL_E_BUFFER_TOO_SMALL.
 * - Structs the caller passes in start with `struct_size`, set to
 *   sizeof(the struct) as the caller compiled it; the library refuses sizes
 *   it does not know with VORL_E_VERSION, so a struct may grow later.
 * - Nothing of the C runtime crosses the boundary: no FILE*, no malloc'd
 *   memory handed over, no errno. What the library allocates, it frees
 *   (the *_close and *_free functions).
 * - Thread safety: a context and everything opened from it may be used from
 *   several threads, one call per handle at a time, unless a function says
 *   more. Different handles may be used concurrently.
 * - Lifecycle: closing a unit (vorl_unit_close) cancels what it is doing
 *   and its streams; closing a context requires its units, lists, streams
 *   and diagnoses closed first.
 */
#ifndef VORL_VORL_H
#define VORL_VORL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(VORL_BUILDING_LIBRARY)
#define VORL_API __declspec(dllexport)
#else
#define VORL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VORL_API __attribute__((visibility("default")))
#else
#define VORL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The API this header describes. A program compiled against it runs with
 * any library whose vorl_api_version() is at least this. */
#define VORL_API_VERSION 2

/* The API version the loaded library implements. Thread-safe. */
VORL_API uint32_t vorl_api_version(void);
/* The library's release, as vorl-cli --version prints it ("1.4.0").
 * Static text. Thread-safe. */
VORL_API const char* vorl_version(void);

/* ---- Status codes ------------------------------------------------------ */

#define VORL_OK 0
#define VORL_E_INVALID_ARGUMENT (-1) /* a null pointer, a bad value */
#define VORL_E_BAD_HANDLE (-2)       /* a null, closed or foreign handle */
#define VORL_E_BUFFER_TOO_SMALL (-3) /* see `needed` */
#define VORL_E_VERSION (-4)          /* a struct_size the library does not know */
#define VORL_E_NOT_FOUND (-5)        /* no unit matches */
#define VORL_E_AMBIGUOUS (-6)        /* several units match one that must be one */
#define VORL_E_PERMISSION (-7)       /* the system refused access */
#define VORL_E_TIMEOUT (-8)          /* the unit did not answer in time */
#define VORL_E_DISCONNECTED (-9)     /* the unit went away */
#define VORL_E_REJECTED (-10)        /* the unit refused the request (Nack) */
#define VORL_E_PROTOCOL (-11)        /* the unit's answer cannot be understood */
#define VORL_E_VERIFICATION (-12)    /* after a restart the unit does not hold what was written */
#define VORL_E_INVALID_CONFIG (-13)  /* a configuration change that would be refused or unsafe */
#define VORL_E_CANCELLED (-14)       /* vorl_stream_cancel() or the progress callback stopped it */
#define VORL_E_END_OF_STREAM (-15)   /* a stream ended: a replay's end, a silence, a failed read */
#define VORL_E_IO (-16)              /* any other failure of the system's HID layer or a file */
#define VORL_E_NO_MEMORY (-17)
#define VORL_E_INTERNAL (-18)

/* The code's name ("VORL_E_NOT_FOUND") and a sentence about it. Static
 * texts, also for unknown codes. Thread-safe. */
VORL_API const char* vorl_status_name(int32_t status);
VORL_API const char* vorl_status_message(int32_t status);

/* The calling thread's text for its last failed call, copied into `buffer`
 * (see Conventions); "" when the thread has had no failure. Returns VORL_OK
 * or VORL_E_BUFFER_TOO_SMALL. Thread-safe: each thread has its own. */
VORL_API int32_t vorl_last_error(char* buffer, size_t capacity, size_t* needed);

/* The facts of the calling thread's last failure of an operation on a unit
 * (all zero, with `status` 0, after a failure that was a bad argument or
 * handle, or when there was none). None of these functions changes the
 * last failure, whatever they return. */
#define VORL_HINT_NONE 0
#define VORL_HINT_CHOOSE_AMONG_SERIALS 1   /* several units match: choose one (VORL_FACT_SERIAL_PRESENT) */
#define VORL_HINT_ALLOW_DUPLICATE_SERIAL 2 /* VORL_CONFIG_ALLOW_DUPLICATE_SERIAL would set it all the same */
#define VORL_HINT_UNIT_UNDER_OTHER_ID 3    /* a matching unit is present under another ID (VORL_FACT_OTHER_ID) */
typedef struct vorl_failure {
    uint32_t struct_size;
    int32_t status;           /* the code the call returned */
    int32_t hint;             /* VORL_HINT_* */
    int32_t nack_code;        /* the unit's Nack code for VORL_E_REJECTED; -1 for none */
    uint32_t waited_ms;       /* how long a wait or an answer was waited for */
    uint64_t received;        /* reports received before a stream ended */
    uint64_t wanted;          /* of how many; 0 when there was no limit */
    uint32_t serials_present; /* how many VORL_FACT_SERIAL_PRESENT texts there are */
    uint32_t other_ids;       /* how many VORL_FACT_OTHER_ID texts there are */
    uint32_t matching;        /* units that match, for VORL_E_AMBIGUOUS */
    uint32_t field_size;      /* a refused field's length (bytes or UTF-16 units) ... */
    uint32_t field_limit;     /* ... and the limit it exceeds; 0 when none */
} vorl_failure;
VORL_API int32_t vorl_last_error_facts(vorl_failure* facts);

/* A text of the last failure; `index` counts only for the lists. "" when
 * the failure has none; VORL_E_INVALID_ARGUMENT for an index past the list. */
#define VORL_FACT_OPERATION 0      /* "read_config", "await_config", "search", ... */
#define VORL_FACT_SERIAL 1         /* the serial of the unit it concerns */
#define VORL_FACT_LOCATION 2       /* its location */
#define VORL_FACT_SERIAL_PRESENT 3 /* the serials of the units present, for VORL_E_NOT_FOUND and _AMBIGUOUS */
#define VORL_FACT_OTHER_ID 4       /* "1209:7c50": an ID a matching unit is present under */
#define VORL_FACT_FIELD 5          /* the field of vorl_config_change that was refused ("serial") */
#define VORL_FACT_KIND 6           /* "not_found", "timeout", ...: the kind, as the status code says it */
VORL_API int32_t vorl_last_error_text(int32_t which, size_t index, char* buffer, size_t capacity, size_t* needed);

/* For VORL_E_VERIFICATION (and a timed-out configuration wait): the entries
 * that were to be stored and those the unit came back with, as TLV bytes in
 * the form of vorl_unit_config(). The reported list is empty when the unit
 * never answered. */
#define VORL_ENTRIES_EXPECTED 0
#define VORL_ENTRIES_REPORTED 1
VORL_API int32_t vorl_last_error_entries(int32_t which, uint8_t* tlvs, size_t capacity, size_t* needed);

/* ---- Context: where units come from ------------------------------------ */

typedef struct vorl_context vorl_context;

#define VORL_SOURCE_ENVIRONMENT 0 /* as vorl-cli: VORL_VIRTUAL_DEVICE when set, else the system */
#define VORL_SOURCE_SYSTEM 1      /* the machine's HID devices */
#define VORL_SOURCE_VIRTUAL 2     /* the virtual device whose state is in folder `path` */
#define VORL_SOURCE_REPLAY 3      /* the recording at `path` */

typedef struct vorl_source {
    uint32_t struct_size;
    int32_t kind;     /* VORL_SOURCE_* */
    const char* path; /* the folder or recording; null for ENVIRONMENT and SYSTEM */
} vorl_source;

/* Opens a context on `source`; null means VORL_SOURCE_ENVIRONMENT. */
VORL_API int32_t vorl_context_open(const vorl_source* source, vorl_context** context);
/* Closes the context. Its units, lists and streams must be closed first
 * (closing it with some still open is VORL_E_INVALID_ARGUMENT, and it stays
 * open). Null is accepted and does nothing. */
VORL_API int32_t vorl_context_close(vorl_context* context);

/* ---- Choosing units ---------------------------------------------------- */

/* A device ID as vorl-cli's --device takes it, "VVVV:PPPP": two hexadecimal
 * numbers of at most 16 bits around one colon, each an optional "+" and one
 * or more hex digits (any number of leading zeros; no "0x", sign, spaces or
 * separators). A null `text` gives the default ID, 1209:7c4f, the one
 * vorl-cli uses without --device. VORL_E_INVALID_ARGUMENT for any other
 * text, or a null vendor_id or product_id. Thread-safe. (Since API 2.) */
VORL_API int32_t vorl_device_id_parse(const char* text, uint16_t* vendor_id, uint16_t* product_id);

/* Which units: the same choice as vorl-cli's --device, --serial, --path and
 * --location. All fields zero (or a null selector) means every unit under
 * the default ID 1209:7C4F. A serial, path or location finds its unit under
 * any ID unless `vendor_id`/`product_id` are given. At most one of serial,
 * path and location may be set. */
typedef struct vorl_selector {
    uint32_t struct_size;
    uint16_t vendor_id; /* 0 with product_id 0: the default ID */
    uint16_t product_id;
    const char* serial;   /* null: any */
    const char* path;     /* an interface path as vorl_unit_list_text() gives it */
    const char* location; /* as vorl-cli list shows it */
} vorl_selector;

/* The texts of a unit. */
#define VORL_TEXT_SERIAL 0
#define VORL_TEXT_PRODUCT 1
#define VORL_TEXT_MANUFACTURER 2
#define VORL_TEXT_LOCATION 3
#define VORL_TEXT_TELEMETRY_PATH 4 /* "" when the unit has no telemetry interface */
#define VORL_TEXT_COMMAND_PATH 5   /* "" when the unit has no command interface */

typedef struct vorl_unit_list vorl_unit_list;

/* The units present that the selector matches, in the order vorl-cli list
 * prints them. */
VORL_API int32_t vorl_list_units(vorl_context* context, const vorl_selector* selector, vorl_unit_list** list);
VORL_API int32_t vorl_unit_list_count(const vorl_unit_list* list, size_t* count);
VORL_API int32_t vorl_unit_list_id(const vorl_unit_list* list, size_t index, uint16_t* vendor_id, uint16_t* product_id);
VORL_API int32_t vorl_unit_list_text(const vorl_unit_list* list, size_t index, int32_t which, char* buffer,
                                     size_t capacity, size_t* needed);
VORL_API void vorl_unit_list_free(vorl_unit_list* list);

/* ---- A unit ------------------------------------------------------------ */

typedef struct vorl_unit vorl_unit;

/* Opens the one unit the selector matches: VORL_E_NOT_FOUND when none does,
 * VORL_E_AMBIGUOUS when several do. Opening reserves nothing on the device;
 * each operation opens the interfaces it needs. */
VORL_API int32_t vorl_unit_open(vorl_context* context, const vorl_selector* selector, vorl_unit** unit);
/* Closes the unit. It may be called from another thread while a call on the
 * unit is under way (not from that call's own progress callback): a restart
 * wait then ends at once with VORL_E_CANCELLED, and the close returns once
 * that call has returned. The unit's streams are cancelled as by
 * vorl_stream_cancel (a read returns VORL_E_CANCELLED, the stream's thread
 * stops); their handles stay valid until vorl_stream_close. Null is accepted. */
VORL_API void vorl_unit_close(vorl_unit* unit);
VORL_API int32_t vorl_unit_id(const vorl_unit* unit, uint16_t* vendor_id, uint16_t* product_id);
VORL_API int32_t vorl_unit_text(const vorl_unit* unit, int32_t which, char* buffer, size_t capacity, size_t* needed);

/* Pipeline states, as the telemetry reports them. */
#define VORL_STATE_STOPPED 0
#define VORL_STATE_ARMED 1
#define VORL_STATE_PREFILL 2
#define VORL_STATE_RUNNING 3
#define VORL_STATE_LOW_DATA 4
#define VORL_STATE_NO_DATA 5
#define VORL_STATE_STOPPING 6

/* "Running", ...; "" for a value that is no state. Static text. Thread-safe. */
VORL_API const char* vorl_state_name(uint32_t state);

/* One telemetry report. Field names are the JSON keys of vorl-cli's
 * telemetry output. */
typedef struct vorl_snapshot {
    uint32_t state; /* VORL_STATE_*; vorl_state_name() gives the name the tool prints */
    uint32_t average_buffer_fill;
    uint32_t frame_count;
    uint32_t dac_underflow_count;
    uint32_t usb_underflow_count;
    uint32_t dac_overflow_count;
    uint32_t cur_rate;
    float fb_rate_estimate;
    int64_t received_ns; /* when the host received it, ns since 1970 UTC; for a replayed report when it was
                            recorded, ns since the recording started (a recording holds no calendar time) */
} vorl_snapshot;

/* The unit's next telemetry report (`status`), waiting up to timeout_ms
 * (0: the tool's 1 s). VORL_E_TIMEOUT when none came; VORL_E_END_OF_STREAM
 * at once when a replayed recording holds no more. */
VORL_API int32_t vorl_unit_status(vorl_unit* unit, uint32_t timeout_ms, vorl_snapshot* snapshot);

/* The configuration as the unit stores it (`show`): the TLV list's bytes
 * (tag, length, value ...), and the active slot. */
VORL_API int32_t vorl_unit_config(vorl_unit* unit, uint8_t* tlvs, size_t capacity, size_t* needed,
                                  uint8_t* active_slot);

/* Hardware information (`hardware`). */
typedef struct vorl_hardware {
    uint32_t struct_size;
    uint8_t uuid[16];
    char dac[33];       /* NUL-terminated */
    char firmware[129]; /* NUL-terminated */
} vorl_hardware;
VORL_API int32_t vorl_unit_hardware(vorl_unit* unit, vorl_hardware* hardware);

/* ---- Changes that restart the unit ------------------------------------- */

#define VORL_PHASE_VERIFYING 0 /* until the unit answers with the expected configuration */
#define VORL_PHASE_LEAVING 1   /* until the unit has left the bus */
#define VORL_PHASE_RETURNING 2 /* until the unit is back */

/* Called during a restart wait, from the calling thread, about every 200 ms:
 * the phase and the milliseconds waited so far. Returning nonzero cancels
 * the wait (VORL_E_CANCELLED; the change itself may already be made). */
typedef int32_t (*vorl_progress_fn)(void* user, int32_t phase, uint32_t waited_ms);

#define VORL_CONFIG_ALLOW_DUPLICATE_SERIAL 1u

/* A configuration update (`config`): a null text or a zero ID leaves that
 * field as it is. */
typedef struct vorl_config_change {
    uint32_t struct_size;
    uint32_t flags; /* VORL_CONFIG_* */
    uint16_t vendor_id;
    uint16_t product_id;
    const char* manufacturer;
    const char* product;
    const char* serial;
} vorl_config_change;

/* Writes the change with the checks vorl-cli config makes, waits for the
 * restart and verifies the unit holds it; `active_slot` (may be null)
 * receives the slot it reports. The unit handle follows the unit: after a
 * new ID or serial it names the restarted unit. */
VORL_API int32_t vorl_unit_configure(vorl_unit* unit, const vorl_config_change* change, vorl_progress_fn progress,
                                     void* user, uint8_t* active_slot);
/* Restores the defaults (`config --reset`), with the same wait and check. */
VORL_API int32_t vorl_unit_reset_config(vorl_unit* unit, vorl_progress_fn progress, void* user, uint8_t* active_slot);
/* Restarts the unit (`reset`), into its bootloader when `bootloader` is
 * nonzero; with `wait` nonzero, returns once it has left and (not for the
 * bootloader) is back. */
VORL_API int32_t vorl_unit_reboot(vorl_unit* unit, int32_t bootloader, int32_t wait, vorl_progress_fn progress,
                                  void* user);

/* ---- Telemetry streams ------------------------------------------------- */

typedef struct vorl_stream vorl_stream;

/* The most reports a stream's ring buffer holds (16 Mi, 640 MiB). */
#define VORL_STREAM_MAX_CAPACITY 16777216u

/* Starts reading the unit's telemetry on a thread of the library's own into
 * a ring buffer of `capacity` reports (0: 65536; above
 * VORL_STREAM_MAX_CAPACITY, VORL_E_INVALID_ARGUMENT). When the caller does
 * not keep up, the oldest reports are dropped and counted. Several streams,
 * of one unit or many, may run at once. The stream ends after a second
 * without a report; reports that cannot be decoded are counted and skipped. */
VORL_API int32_t vorl_stream_open(vorl_unit* unit, uint32_t capacity, vorl_stream** stream);

/* A report that cannot be decoded ends the stream (VORL_END_UNUSABLE), as
 * vorl-cli monitor ends; without it such reports are counted and skipped. */
#define VORL_STREAM_END_ON_UNUSABLE 1u

typedef struct vorl_stream_options {
    uint32_t struct_size;
    uint32_t capacity;   /* reports the ring holds (0: 65536) */
    uint32_t silence_ms; /* no report for this long ends the stream; 0: silence never ends it */
    uint32_t flags;      /* VORL_STREAM_* */
} vorl_stream_options;

/* vorl_stream_open with the stream's rules chosen; null options are
 * vorl_stream_open's (capacity 0, silence_ms 1000, no flags). */
VORL_API int32_t vorl_stream_open_with(vorl_unit* unit, const vorl_stream_options* options, vorl_stream** stream);

/* Takes up to `capacity` reports into `records`, each `record_size` bytes
 * apart (sizeof(vorl_snapshot) as the caller compiled it; a larger record
 * leaves its tail untouched, a smaller one than version 1's is
 * VORL_E_VERSION). Waits up to timeout_ms for the first (0: returns at once;
 * a negative value: no limit). `count` receives how many were taken.
 * Returns VORL_OK with *count > 0; VORL_E_TIMEOUT with *count 0 when none
 * came in time; VORL_E_CANCELLED when vorl_stream_cancel() was called;
 * once the stream has ended and its buffer is empty, the status that ended
 * it (VORL_E_END_OF_STREAM for a replay's end, a silence or, with
 * VORL_STREAM_END_ON_UNUSABLE, a report that cannot be decoded; the
 * failure's code otherwise), with vorl_last_error() saying more and
 * vorl_stream_ending_get() giving the facts. One reader at a
 * time per stream. */
VORL_API int32_t vorl_stream_read(vorl_stream* stream, void* records, size_t capacity, size_t record_size,
                                  int32_t timeout_ms, size_t* count);

typedef struct vorl_stream_stats {
    uint32_t struct_size;
    uint64_t received; /* reports the thread has read from the unit */
    uint64_t dropped;  /* reports lost on the host: the ring buffer was full */
    uint64_t unusable; /* reports that could not be decoded */
    uint64_t buffered; /* reports waiting to be read */
} vorl_stream_stats;
VORL_API int32_t vorl_stream_stats_get(vorl_stream* stream, vorl_stream_stats* stats);

/* Why a stream ended. */
#define VORL_END_NONE 0         /* it has not: its thread still reads */
#define VORL_END_CANCELLED 1    /* vorl_stream_cancel() or closing its unit */
#define VORL_END_SILENCE 2      /* no report within the stream's silence_ms */
#define VORL_END_DISCONNECTED 3 /* the unit went away (it restarted, or was unplugged) */
#define VORL_END_FAILED 4       /* a read failed otherwise */
#define VORL_END_UNUSABLE 5     /* a report that cannot be decoded (VORL_STREAM_END_ON_UNUSABLE) */
#define VORL_END_RECORDING 6    /* a replayed recording has played to its end */

typedef struct vorl_stream_ending {
    uint32_t struct_size;
    int32_t reason;     /* VORL_END_* */
    int32_t status;     /* what vorl_stream_read() returns once the buffer is empty; VORL_OK while it runs */
    uint32_t waited_ms; /* VORL_END_SILENCE: how long no report came */
    uint64_t reports;   /* reports that gave a snapshot, read before the end */
    uint64_t unusable;  /* reports that could not be decoded (the one that ended it included) */
    int32_t decoded;    /* VORL_END_UNUSABLE: nonzero when its bytes decoded and its state is unknown */
} vorl_stream_ending;
/* How the stream ended, or VORL_END_NONE while it runs. Thread-safe. */
VORL_API int32_t vorl_stream_ending_get(vorl_stream* stream, vorl_stream_ending* ending);

/* Wakes a vorl_stream_read() blocked on this stream, which returns
 * VORL_E_CANCELLED, and stops the stream's thread. Thread-safe: may be
 * called from any thread while another reads. */
VORL_API int32_t vorl_stream_cancel(vorl_stream* stream);
/* Stops the thread and frees the stream. Null is accepted. */
VORL_API void vorl_stream_close(vorl_stream* stream);

/* ---- The doctor's checks ----------------------------------------------- */

typedef struct vorl_diagnosis vorl_diagnosis;

#define VORL_CHECK_PASSED 0
#define VORL_CHECK_FAILED 1
#define VORL_CHECK_SKIPPED 2

/* The texts of a check. */
#define VORL_CHECK_KEY 0   /* "present", "interfaces", ... as doctor -f json */
#define VORL_CHECK_TITLE 1 /* "device present", ... */
#define VORL_CHECK_FINDING 2
#define VORL_CHECK_FIX 3    /* "" unless it failed */
#define VORL_CHECK_SERIAL 4 /* the unit's serial; "" for the presence check */

/* Runs doctor's checks on the selected units. Check 0 is the presence
 * check; then each unit's checks in order. */
VORL_API int32_t vorl_doctor(vorl_context* context, const vorl_selector* selector, vorl_diagnosis** diagnosis);
VORL_API int32_t vorl_diagnosis_count(const vorl_diagnosis* diagnosis, size_t* checks);
/* `unit` receives the unit's index among the diagnosed units, -1 for the
 * presence check. */
VORL_API int32_t vorl_diagnosis_check(const vorl_diagnosis* diagnosis, size_t index, int32_t* unit, int32_t* result);
VORL_API int32_t vorl_diagnosis_text(const vorl_diagnosis* diagnosis, size_t index, int32_t which, char* buffer,
                                     size_t capacity, size_t* needed);
VORL_API void vorl_diagnosis_free(vorl_diagnosis* diagnosis);

#ifdef __cplusplus
}
#endif

#endif /* VORL_VORL_H */
