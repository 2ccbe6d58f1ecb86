// A recording from a customer: any bytes through the parser. It refuses with
// a line number inside the text and a reason, or accepts a recording that
// the writer puts back into text which parses to the same recording, with
// times that never go back and events only on interfaces with a descriptor.
//
// Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <hid/recording_format.hpp>

#include "fuzz_check.hpp"

namespace {

using namespace vorl::recording;

std::string written(const Recording& rec) {
    std::string text = comment_lines("rewritten");
    for (std::size_t i = 0; i < rec.interfaces.size(); ++i) text += interface_lines(i, rec.interfaces[i]);
    std::size_t current = rec.interfaces.size() - 1;
    for (const Event& event : rec.events) text += event_lines(event, current);
    return text;
}

std::size_t lines_in(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += c == '\n';
    return count + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const auto parsed = parse(in);
    if (!parsed) {
        // A compressed input counts the lines of the text it inflates to.
        const bool compressed = size > 0 && data[0] == 0x1f;
        FUZZ_CHECK(parsed.error().line >= 1 && (compressed || parsed.error().line <= lines_in(text)));
        FUZZ_CHECK(!parsed.error().reason.empty());
        return 0;
    }
    FUZZ_CHECK(!parsed->interfaces.empty());
    std::chrono::microseconds last{0};
    for (const Event& event : parsed->events) {
        FUZZ_CHECK(event.interface < parsed->interfaces.size());
        FUZZ_CHECK(event.time >= last);
        FUZZ_CHECK(event.bytes.size() <= bytes_max);
        last = event.time;
    }
    for (const Interface& interface : parsed->interfaces) FUZZ_CHECK(!interface.descriptor.empty());

    std::istringstream again(written(*parsed));
    const auto reparsed = parse(again);
    FUZZ_CHECK(reparsed && *reparsed == *parsed);
    return 0;
}
