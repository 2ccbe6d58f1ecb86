// Properties over many generated values (a seeded generator, so every run
// sees the same ones): configurations survive the trip through the snapshot
// the device sends, payloads of every length survive chunking in both
// directions, and headers survive encoding at every edge of their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <shared/command.hpp>
#include <shared/config/container.hpp>
#include <shared/config/schema.hpp>
#include <shared/config/tlv.hpp>

namespace shared {
namespace {

using Bytes = std::vector<std::uint8_t>;
using config::ConfigBytes;
using config::ConfigSnapshot;
using config::ConfigString;
using config::ConfigTag;
using config::ConfigV1;
using config::DeviceConfig;
using config::Tlv;
using config::TlvList;

// All draws share one engine, so the values depend on the order of calls: an added or removed draw
// changes everything generated after it.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, so `n` must be at least 1. For 0 the subtraction wraps and the result
    // could be any 32-bit value.
    std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
    bool coin() { return below(2) == 0; }

    // Valid UTF-8 of at most `max_bytes` bytes and at least one character,
    // drawn from all four encoded lengths, control characters included.
    std::string text(std::size_t max_bytes) {
        // The target lies between 1 and `max_bytes`. It is a length to aim for: the result may
        // stop short of it or, with a long first character, exceed it.
        const std::size_t target = 1 + below(static_cast<std::uint32_t>(max_bytes));
        std::string out;
        for (;;) {
            const std::string c = character();
            // A later character that would pass the target ends the text: with target 5, 3 bytes
            // so far and a 4-byte character, the 3 bytes are returned. The check for an empty text
            // guarantees at least one character.
            if (!out.empty() && out.size() + c.size() > target) return out;
            // This limit matters for the first character only. One that is longer than the target
            // is still taken if it fits `max_bytes`; otherwise the loop draws another.
            if (out.size() + c.size() <= max_bytes) out += c;
            if (out.size() >= target) return out;
        }
    }

    // The length runs from 0 to `max` inclusive, and the content is arbitrary, so it is often not
    // valid UTF-8.
    Bytes bytes(std::size_t max) {
        Bytes out(below(static_cast<std::uint32_t>(max) + 1));
        for (auto& b : out) b = static_cast<std::uint8_t>(below(256));
        return out;
    }

private:
    std::string character() {
        std::uint32_t cp = 0;
        // The encoded length is chosen first and the code point within it second. A single draw
        // over all code points would almost always give four bytes.
        switch (below(4)) {
        case 0: cp = below(0x80); break;
        case 1: cp = 0x80 + below(0x800 - 0x80); break;
        case 2:
            // Surrogates D800 to DFFF have no valid UTF-8 form, so they are drawn again.
            do cp = 0x800 + below(0x10000 - 0x800);
            while (cp >= 0xD800 && cp <= 0xDFFF);
            break;
        default: cp = 0x10000 + below(0x110000 - 0x10000); break;
        }
        std::string s;
        const auto put = [&](std::uint32_t v) { s += static_cast<char>(v); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Shifts bind tighter than `|` and `&`. For 0x20AC the three bytes are 0xE0 | 2, 0x80
            // | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
            put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F)), put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
        }
        return s;
    }

    std::mt19937 rng_;
};

// The text must be valid UTF-8 of at most N bytes, because the result is dereferenced unchecked.
// Calling `text(N)` on the generator meets both conditions.
template <std::size_t N>
ConfigString<N> str(const std::string& text) {
    return *ConfigString<N>::try_from(text);
}

DeviceConfig random_config(Generator& gen) {
    // Braced initialisers are evaluated left to right, which keeps the order of draws fixed.
    // `below(0xFFFF)` ends at 0xFFFE, so the ids cover 1 to 0xFFFF and are never the invalid 0.
    return DeviceConfig{
        static_cast<std::uint16_t>(1 + gen.below(0xFFFF)),
        static_cast<std::uint16_t>(1 + gen.below(0xFFFF)),
        str<32>(gen.text(32)),
        str<64>(gen.text(64)),
        gen.coin() ? std::optional(str<32>(gen.text(32))) : std::nullopt,
    };
}

ConfigSnapshot round_trip(const ConfigSnapshot& snapshot) {
    const Bytes payload = snapshot.encode();
    auto parsed = ConfigSnapshot::parse(payload);
    // The message is built only when the expectation fails, so `error()` is not touched after a
    // successful parse. A failed parse is recorded here and the caller goes on with a default
    // snapshot.
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
    return parsed.value_or(ConfigSnapshot{});
}

TEST(ConfigProperty, EveryValidConfigurationSurvivesTheSnapshot) {
    Generator gen(20240611);
    for (int i = 0; i < 2000; ++i) {
        const DeviceConfig config = random_config(gen);
        SCOPED_TRACE(testing::Message() << "config " << i << ": " << config.usb_product.as_str());
        // Confirms that the generator met the rules, so a later failure points at the conversion
        // and not at the input.
        ASSERT_EQ(config.validate(), 0u);
        const auto tlvs = config.to_tlvs();
        ASSERT_TRUE(tlvs.has_value());
        const ConfigSnapshot snapshot{ConfigV1{*tlvs}, static_cast<std::uint8_t>(gen.below(256))};

        const ConfigSnapshot parsed = round_trip(snapshot);
        EXPECT_EQ(parsed, snapshot);
        EXPECT_EQ(DeviceConfig::from_tlvs(parsed.config.tlvs), config);
    }
}

// A device may hold entries the tool does not know and repeats of known
// tags; only the first entry of each known tag makes the configuration.
TEST(ConfigProperty, UnknownAndRepeatedEntriesChangeNothing) {
    Generator gen(7);
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        const DeviceConfig config = random_config(gen);
        TlvList list;
        const auto tlvs = *config.to_tlvs();
        // Between none and as many extras as still fit; the + 1 makes a completely full list
        // possible.
        const std::size_t extra = gen.below(static_cast<std::uint32_t>(TlvList::capacity - tlvs.size() + 1));
        // Known entries keep their relative order; the extras land anywhere after the first of each tag.
        std::vector<Tlv> entries(tlvs.items().begin(), tlvs.items().end());
        for (std::size_t k = 0; k < extra; ++k) {
            const bool repeat = gen.coin();
            // Repeats use the known tags 1 to 5. The others start at 6 and end at 6 + 0xFFF9 =
            // 0xFFFF, so the cast loses nothing.
            const ConfigTag tag{static_cast<std::uint16_t>(repeat ? 1 + gen.below(5) : 6 + gen.below(0xFFFA))};
            const Tlv tlv{tag, *ConfigBytes::from_slice(gen.bytes(ConfigBytes::capacity))};
            const auto first = std::ranges::find(entries, tag, &Tlv::tag);
            // An extra must come after the first entry with its tag, or it would become the one
            // that counts. If the tag is not there yet, any position will do.
            const auto lowest = first == entries.end() ? entries.begin() : first + 1;
            const auto span = static_cast<std::uint32_t>(entries.end() - lowest);
            // Every slot from `lowest` to the end is possible: with 6 entries and the first match
            // at index 2, `lowest` is 3 and the new index is 3 to 6. Inserting may invalidate
            // iterators, so they are looked up afresh on each pass.
            entries.insert(lowest + gen.below(span + 1), tlv);
        }
        for (const Tlv& tlv : entries) ASSERT_TRUE(list.push(tlv).has_value());

        const ConfigSnapshot snapshot{ConfigV1{list}, 1};
        const auto payload = snapshot.encode();
        const auto parsed = ConfigSnapshot::parse(payload);
        if (std::ranges::any_of(entries, [&](const Tlv& t) { return t.tag.value == 5; }) && !config.usb_serial) {
            // A serial that only the extras brought in is a serial like any other: it must be valid.
            const auto first_serial = std::ranges::find(entries, ConfigTag{5}, &Tlv::tag);
            // Extra values may hold up to `ConfigBytes::capacity` arbitrary bytes, so this repeats
            // the rules for a serial: valid UTF-8 and 1 to 32 bytes.
            const bool valid = config::value::is_valid_utf8(first_serial->value.as_slice()) &&
                               first_serial->value.size() >= 1 && first_serial->value.size() <= 32;
            EXPECT_EQ(parsed.has_value(), valid);
            // The comparisons below would not hold here, because the decoded configuration has a
            // serial that `config` lacks.
            continue;
        }
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        // The extras survive in the list itself; it is the decoded configuration on the next line
        // that ignores them.
        EXPECT_EQ(parsed->config.tlvs, list);
        EXPECT_EQ(DeviceConfig::from_tlvs(parsed->config.tlvs), config);
    }
}

TEST(ConfigProperty, EachBrokenRuleIsCounted) {
    Generator gen(99);
    for (int i = 0; i < 500; ++i) {
        SCOPED_TRACE(i);
        DeviceConfig config = random_config(gen);
        std::size_t broken = 0;
        // The comma keeps the assignment and the count under the same `if`, so `broken` rises
        // exactly when a field is spoiled.
        if (gen.coin()) config.usb_vendor_id = 0, ++broken;
        if (gen.coin()) config.usb_product_id = 0, ++broken;
        if (gen.coin()) config.usb_manufacturer = {}, ++broken;
        if (gen.coin()) config.usb_product = {}, ++broken;
        // A serial that is present but empty breaks a rule, while an absent one does not, so this
        // also adds a serial where there was none.
        if (gen.coin()) config.usb_serial = ConfigString<32>{}, ++broken;
        EXPECT_EQ(config.validate(), broken);

        // Converting a rule-breaking configuration must still succeed, as the result is
        // dereferenced; the rules are enforced when the snapshot is parsed.
        const ConfigSnapshot snapshot{ConfigV1{*config.to_tlvs()}, 0};
        const auto parsed = ConfigSnapshot::parse(snapshot.encode());
        if (broken == 0) {
            EXPECT_TRUE(parsed.has_value());
        } else {
            EXPECT_EQ(parsed, std::unexpected(config::ConfigError(config::error::Invalid{broken})));
        }
    }
}

// --- chunking ----------------------------------------------------------------

using namespace hid::command;

Bytes payload_of(std::size_t n) {
    Bytes bytes(n);
    // Byte i is (7 + i) modulo 256, so a chunk stored at the wrong offset changes the result
    // unless it moved by a multiple of 256.
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    return bytes;
}

// Each length from 0 to 399, then selected large ones up to 65535, the highest value a 16-bit
// total can hold.
std::vector<std::size_t> payload_lengths() {
    std::vector<std::size_t> lengths(400);
    std::iota(lengths.begin(), lengths.end(), std::size_t{0});
    for (const std::size_t n : {4095, 4096, 65478, 65479, 65480, 65534, 65535}) lengths.push_back(n);
    return lengths;
}

// Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3, and 8 bytes give 2. An empty message
// still takes one report.
std::size_t reports_for(std::size_t n, std::size_t chunk) { return n == 0 ? 1 : (n + chunk - 1) / chunk; }

TEST(ChunkProperty, CommandsOfEveryLengthReassemble) {
    for (const std::size_t n : payload_lengths()) {
        SCOPED_TRACE(n);
        const Bytes payload = payload_of(n);
        Reassembly device(command_chunk_max);
        std::size_t reports = 0;
        std::optional<bool> complete;
        const bool sent = split_command(5, 200, payload, [&](const Report& report, const Header& header) {
            ++reports;
            EXPECT_EQ(report[0], 0);
            // A command report has one byte in front of its header, hence the offset of 1; the
            // response reports further down begin with the header.
            EXPECT_EQ(Header::parse(std::span(report).subspan(1)), header);
            // `complete` still holds the answer to the previous chunk here, and is empty on the
            // first call.
            EXPECT_FALSE(complete.value_or(false)) << "a report after the message was complete";
            const auto body = std::span(report).subspan(1 + header_size);
            EXPECT_TRUE(std::ranges::all_of(body.subspan(header.len), [](std::uint8_t b) { return b == 0; }));
            // Only the `len` bytes that belong to the message are handed over; the zero padding
            // after them stays out.
            const auto accepted = device.accept(header, body.first(header.len));
            EXPECT_TRUE(accepted.has_value());
            complete = accepted.value_or(false);
            return true;
        });
        EXPECT_TRUE(sent);
        EXPECT_EQ(reports, reports_for(n, command_chunk_max));
        // An empty optional does not equal true, so this also fails if the callback never ran.
        EXPECT_EQ(complete, true);
        EXPECT_EQ(device.take(), payload);
    }
}

TEST(ChunkProperty, ResponsesOfEveryLengthReassemble) {
    for (const std::size_t n : payload_lengths()) {
        SCOPED_TRACE(n);
        const Bytes payload = payload_of(n);
        const auto reports = split_response(2, 255, payload);
        ASSERT_EQ(reports.size(), reports_for(n, response_chunk_max));
        Reassembly tool(response_chunk_max);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto header = Header::parse(reports[i]);
            ASSERT_TRUE(header.has_value());
            const auto body = std::span(reports[i]).subspan(header_size);
            EXPECT_TRUE(std::ranges::all_of(body.subspan(header->len), [](std::uint8_t b) { return b == 0; }));
            // Repeating the chunk just accepted is refused and changes nothing.
            const auto accepted = tool.accept(*header, body.first(header->len));
            // Equal only if the chunk was accepted and the flag matches: three reports must answer
            // false, false, true.
            ASSERT_EQ(accepted, i + 1 == reports.size());
            if (header->len > 0) {
                EXPECT_EQ(tool.accept(*header, body.first(header->len)), std::unexpected(ChunkFault::BadChunk));
            }
        }
        // Read after the refused repeats, so the total and the payload also show that those added
        // no bytes.
        EXPECT_EQ(tool.total(), n);
        EXPECT_EQ(tool.take(), payload);
    }
}

TEST(ChunkProperty, NothingBeyondTheLargestMessageIsFramed) {
    const Bytes payload = payload_of(message_max + 1);
    EXPECT_FALSE(split_command(4, 0, payload, [](const Report&, const Header&) { return true; }));
    // An empty list means refusal and cannot be confused with an empty message, which yields one
    // report.
    EXPECT_TRUE(split_response(2, 0, payload).empty());
}

// --- header ------------------------------------------------------------------

TEST(HeaderProperty, EveryEdgeValueEncodesLittleEndianAndParsesBack) {
    const std::uint8_t bytes8[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
    // 0xFF and 0x100 sit on either side of the byte boundary; 0x100 must come out as 00 01, so
    // swapped halves are noticed.
    const std::uint16_t bytes16[] = {0, 1, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
    for (const auto kind : bytes8) {
        for (const auto seq : bytes8) {
            for (const auto total : bytes16) {
                for (const auto offset : bytes16) {
                    for (const auto len : bytes8) {
                        // The combinations include offsets beyond the total. They must parse as
                        // well, so judging whether a chunk makes sense is not the header's task.
                        const Header header{kind, seq, total, offset, len};
                        std::array<std::uint8_t, header_size + 1> out;
                        // The array is one byte longer than a header. The filler in that last byte
                        // must survive, which shows that encoding writes `header_size` bytes and
                        // no more.
                        out.fill(0xA5);
                        header.encode(out);
                        const std::array<std::uint8_t, header_size + 1> want{kind,
                                                                             seq,
                                                                             static_cast<std::uint8_t>(total),
                                                                             static_cast<std::uint8_t>(total >> 8),
                                                                             static_cast<std::uint8_t>(offset),
                                                                             static_cast<std::uint8_t>(offset >> 8),
                                                                             len,
                                                                             0xA5};
                        ASSERT_EQ(out, want) << header.debug();
                        ASSERT_EQ(Header::parse(out), header);
                        // One byte short is refused, while the line above parses with a byte to
                        // spare.
                        ASSERT_EQ(Header::parse(std::span(out).first(header_size - 1)), std::nullopt);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace shared
