/* What the compiler makes of <vorl/vorl.h>, as JSON for test_layout.py:
 * every VORL_* constant's value, and each struct's size and its fields'
 * offsets and sizes, which the package's ctypes and numpy declarations must
 * match. */
#include <stddef.h>
#include <stdio.h>

#include <vorl/vorl.h>

static const char* separator = "";

static void item(const char* format, const char* name, size_t a, size_t b) {
    printf("%s", separator);
    printf(format, name, a, b);
    separator = ", ";
}

static void constant(const char* name, long long value) {
    printf("%s\"%s\": %lld", separator, name, value);
    separator = ", ";
}

static void begin_struct(const char* name, size_t size) {
    item("\"%s\": {\"size\": %zu, \"fields\": [", name, size, 0);
    separator = "";
}

static void end_struct(void) {
    printf("]}");
    separator = ", ";
}

#define CONSTANT(name) constant(#name, (long long)(name));
#define STRUCT(type) begin_struct(#type, sizeof(type));
#define FIELD(type, member) item("[\"%s\", %zu, %zu]", #member, offsetof(type, member), sizeof(((type*)0)->member));

int main(void) {
    printf("{\"constants\": {");
#include "layout_constants.h"
    printf("}, \"structs\": {");
    separator = "";
    STRUCT(vorl_source)
    FIELD(vorl_source, struct_size)
    FIELD(vorl_source, kind)
    FIELD(vorl_source, path)
    end_struct();
    STRUCT(vorl_selector)
    FIELD(vorl_selector, struct_size)
    FIELD(vorl_selector, vendor_id)
    FIELD(vorl_selector, product_id)
    FIELD(vorl_selector, serial)
    FIELD(vorl_selector, path)
    FIELD(vorl_selector, location)
    end_struct();
    STRUCT(vorl_snapshot)
    FIELD(vorl_snapshot, state)
    FIELD(vorl_snapshot, average_buffer_fill)
    FIELD(vorl_snapshot, frame_count)
    FIELD(vorl_snapshot, dac_underflow_count)
    FIELD(vorl_snapshot, usb_underflow_count)
    FIELD(vorl_snapshot, dac_overflow_count)
    FIELD(vorl_snapshot, cur_rate)
    FIELD(vorl_snapshot, fb_rate_estimate)
    FIELD(vorl_snapshot, received_ns)
    end_struct();
    STRUCT(vorl_hardware)
    FIELD(vorl_hardware, struct_size)
    FIELD(vorl_hardware, uuid)
    FIELD(vorl_hardware, dac)
    FIELD(vorl_hardware, firmware)
    end_struct();
    STRUCT(vorl_config_change)
    FIELD(vorl_config_change, struct_size)
    FIELD(vorl_config_change, flags)
    FIELD(vorl_config_change, vendor_id)
    FIELD(vorl_config_change, product_id)
    FIELD(vorl_config_change, manufacturer)
    FIELD(vorl_config_change, product)
    FIELD(vorl_config_change, serial)
    end_struct();
    STRUCT(vorl_stream_stats)
    FIELD(vorl_stream_stats, struct_size)
    FIELD(vorl_stream_stats, received)
    FIELD(vorl_stream_stats, dropped)
    FIELD(vorl_stream_stats, unusable)
    FIELD(vorl_stream_stats, buffered)
    end_struct();
    STRUCT(vorl_stream_options)
    FIELD(vorl_stream_options, struct_size)
    FIELD(vorl_stream_options, capacity)
    FIELD(vorl_stream_options, silence_ms)
    FIELD(vorl_stream_options, flags)
    end_struct();
    STRUCT(vorl_stream_ending)
    FIELD(vorl_stream_ending, struct_size)
    FIELD(vorl_stream_ending, reason)
    FIELD(vorl_stream_ending, status)
    FIELD(vorl_stream_ending, waited_ms)
    FIELD(vorl_stream_ending, reports)
    FIELD(vorl_stream_ending, unusable)
    FIELD(vorl_stream_ending, decoded)
    end_struct();
    printf("}}\n");
    return 0;
}
