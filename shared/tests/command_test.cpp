#include <shared/command.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace shared::hid::command {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t n) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

TEST(Header, EncodesLittleEndianAndParsesBack) {
    const Header header{4, 1, 300, 56, 56};
    std::array<std::uint8_t, 9> out{};
    out.fill(0xEE);
    header.encode(std::span(out).subspan(1));
    EXPECT_EQ(out, (std::array<std::uint8_t, 9>{0xEE, 0x04, 0x01, 0x2C, 0x01, 0x38, 0x00, 0x38, 0xEE}));
    EXPECT_EQ(Header::parse(std::span(out).subspan(1)), header);
}

TEST(Header, ParseNeedsSevenBytesAndLooksAtNoMore) {
    const Bytes six{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Header::parse(six), std::nullopt);
    EXPECT_EQ(Header::parse({}), std::nullopt);

    Bytes report(64, 0xFF);
    const Header header{2, 9, 120, 57, 57};
    header.encode(report);
    EXPECT_EQ(Header::parse(report), header);
}

TEST(Header, DebugShowsTheRawNumbers) {
    EXPECT_EQ((Header{2, 0, 120, 57, 57}.debug()), "Header { kind: 2, seq: 0, total_len: 120, offset: 57, len: 57 }");
    EXPECT_EQ((Header{255, 255, 65535, 65535, 255}.debug()),
              "Header { kind: 255, seq: 255, total_len: 65535, offset: 65535, len: 255 }");
}

TEST(CodeTables, ConvertInsideTheirTablesOnly) {
    for (unsigned byte = 0; byte <= 255; ++byte) {
        SCOPED_TRACE(byte);
        const auto b = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(command_kind_from_byte(b).has_value(), byte <= 7);
        EXPECT_EQ(response_kind_from_byte(b).has_value(), byte <= 4);
        EXPECT_EQ(nack_code_from_byte(b).has_value(), byte <= 6);
        if (auto code = nack_code_from_byte(b)) {
            EXPECT_EQ(to_byte(*code), b);
        }
    }
    EXPECT_EQ(response_kind_from_byte(5).error(), UnknownCode{5});
    EXPECT_EQ(nack_code_from_byte(9).error(), UnknownCode{9});
    EXPECT_EQ(name(*nack_code_from_byte(5)), "Busy");
    EXPECT_EQ(name(*nack_code_from_byte(6)), "ConfigTooLarge");
    EXPECT_EQ(name(*response_kind_from_byte(2)), "ConfigData");
    EXPECT_EQ(name(*response_kind_from_byte(4)), "Hardware");
    EXPECT_EQ(name(CommandKind::ReadConfig), "ReadConfig");
    EXPECT_EQ(name(*command_kind_from_byte(7)), "ResetConfig");
}

struct Chunk {
    std::uint16_t offset;
    std::uint8_t len;
    friend bool operator==(const Chunk&, const Chunk&) = default;
};

const struct SplitCase {
    std::size_t size;
    std::vector<Chunk> command;
    std::vector<Chunk> response;
} split_cases[] = {
    {0, {{0, 0}}, {{0, 0}}},
    {1, {{0, 1}}, {{0, 1}}},
    {56, {{0, 56}}, {{0, 56}}},
    {57, {{0, 56}, {56, 1}}, {{0, 57}}},
    {58, {{0, 56}, {56, 2}}, {{0, 57}, {57, 1}}},
    {120, {{0, 56}, {56, 56}, {112, 8}}, {{0, 57}, {57, 57}, {114, 6}}},
};

TEST(NackPayload, CarriesTheCodeInItsFirstByte) {
    EXPECT_EQ(*nack_code_of(nack_payload(NackCode::Busy)), NackCode::Busy);
    EXPECT_EQ(*nack_code_of(Bytes{9, 5}), std::unexpected(UnknownCode{9}));
    EXPECT_FALSE(nack_code_of(Bytes{}).has_value());
}

TEST(SplitCommand, FramesChunksBehindReportIdZero) {
    for (const auto& c : split_cases) {
        SCOPED_TRACE(c.size);
        const Bytes payload = counting(c.size);
        std::vector<Chunk> chunks;
        const bool all = split_command(4, 7, payload, [&](const Report& report, const Header& header) {
            EXPECT_EQ(report[0], 0);
            EXPECT_EQ(Header::parse(std::span(report).subspan(1)), header);
            EXPECT_EQ(header.kind, 4);
            EXPECT_EQ(header.seq, 7);
            EXPECT_EQ(header.total_len, c.size);
            const auto body = std::span(report).subspan(8);
            EXPECT_TRUE(
                std::ranges::equal(body.first(header.len), std::span(payload).subspan(header.offset, header.len)));
            EXPECT_TRUE(std::ranges::all_of(body.subspan(header.len), [](std::uint8_t b) { return b == 0; }));
            chunks.push_back({header.offset, header.len});
            return true;
        });
        EXPECT_TRUE(all);
        EXPECT_EQ(chunks, c.command);
    }
}

TEST(SplitCommand, StopsAtTheFirstRefusedReport) {
    int calls = 0;
    EXPECT_FALSE(split_command(4, 0, counting(120), [&](const Report&, const Header&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);

    calls = 0;
    EXPECT_FALSE(
        split_command(4, 0, Bytes(message_max + 1), [&](const Report&, const Header&) { return ++calls > 0; }));
    EXPECT_EQ(calls, 0);
}

TEST(SplitResponse, FramesChunksFromByteZero) {
    for (const auto& c : split_cases) {
        SCOPED_TRACE(c.size);
        const Bytes payload = counting(c.size);
        std::vector<Chunk> chunks;
        for (const Report& report : split_response(2, 3, payload)) {
            const auto header = Header::parse(report);
            ASSERT_TRUE(header.has_value());
            EXPECT_EQ(header->kind, 2);
            EXPECT_EQ(header->seq, 3);
            EXPECT_EQ(header->total_len, c.size);
            const auto body = std::span(report).subspan(header_size);
            EXPECT_TRUE(
                std::ranges::equal(body.first(header->len), std::span(payload).subspan(header->offset, header->len)));
            EXPECT_TRUE(std::ranges::all_of(body.subspan(header->len), [](std::uint8_t b) { return b == 0; }));
            chunks.push_back({header->offset, header->len});
        }
        EXPECT_EQ(chunks, c.response);
    }
    EXPECT_TRUE(split_response(2, 0, Bytes(message_max + 1)).empty());
}

// Feeds reports to a Reassembly the way the transport does.
std::expected<bool, ChunkFault> feed(Reassembly& r, const Report& report) {
    const Header header = *Header::parse(report);
    const auto body = std::span(report).subspan(header_size);
    return r.accept(header, body.first(std::min<std::size_t>(header.len, body.size())));
}

TEST(Reassembly, RebuildsWhatSplitResponseProduced) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{57}, std::size_t{58}, std::size_t{1000}, message_max}) {
        SCOPED_TRACE(size);
        const Bytes payload = counting(size);
        const auto reports = split_response(2, 0, payload);
        Reassembly r(response_chunk_max);
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const auto done = feed(r, reports[i]);
            ASSERT_TRUE(done.has_value());
            EXPECT_EQ(*done, i + 1 == reports.size());
        }
        EXPECT_EQ(r.total(), size);
        EXPECT_EQ(r.take(), payload);
    }
}

TEST(Reassembly, RefusesChunksInTheDocumentedOrder) {
    const Bytes bytes(64, 0xAB);
    // Each case: a first chunk (offset 0, len 10) of `total` is accepted, then
    // the chunk under test is refused.
    const struct {
        std::string_view what;
        std::uint16_t total;
        Header header;
        std::size_t chunk_bytes;
        ChunkFault fault;
    } cases[] = {
        {"len above the maximum", 200, {2, 0, 200, 10, 58}, 58, ChunkFault::BadChunk},
        {"gap before the chunk", 200, {2, 0, 200, 11, 5}, 5, ChunkFault::BadChunk},
        {"overlap with gathered bytes", 200, {2, 0, 200, 9, 5}, 5, ChunkFault::BadChunk},
        {"beyond total_len", 60, {2, 0, 60, 10, 51}, 51, ChunkFault::BadChunk},
        {"different total", 200, {2, 0, 150, 10, 5}, 5, ChunkFault::InconsistentTotal},
        // Chunk rules are checked before the total is compared.
        {"too long and different total", 200, {2, 0, 150, 10, 58}, 58, ChunkFault::BadChunk},
        {"beyond its own different total", 200, {2, 0, 12, 10, 5}, 5, ChunkFault::BadChunk},
        {"fewer bytes than len", 200, {2, 0, 200, 10, 5}, 4, ChunkFault::BadChunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reassembly r(response_chunk_max);
        ASSERT_EQ(r.accept({2, 0, c.total, 0, 10}, std::span(bytes).first(10)), false);
        const auto result = r.accept(c.header, std::span(bytes).first(c.chunk_bytes));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.fault);
        // A refused chunk changes nothing: the right next chunk still fits.
        EXPECT_EQ(r.data().size(), 10u);
        EXPECT_EQ(r.total(), c.total);
        const auto len = static_cast<std::uint8_t>(std::min<std::size_t>(57, c.total - 10u));
        EXPECT_EQ(r.accept({2, 0, c.total, 10, len}, std::span(bytes).first(len)), 10u + len == c.total);
    }
}

TEST(Reassembly, ChunkLimitDependsOnDirection) {
    const Bytes bytes(57, 1);
    Reassembly response(response_chunk_max);
    EXPECT_EQ(response.accept({2, 0, 57, 0, 57}, bytes), true);

    Reassembly command(command_chunk_max);
    EXPECT_EQ(command.accept({4, 0, 57, 0, 57}, bytes), std::unexpected(ChunkFault::BadChunk));
    EXPECT_EQ(command.accept({4, 0, 57, 0, 56}, std::span(bytes).first(56)), false);
}

TEST(Reassembly, FirstChunkBeyondItsOwnTotalIsRefused) {
    const Bytes bytes(5, 1);
    Reassembly r(response_chunk_max);
    EXPECT_EQ(r.accept({2, 0, 4, 0, 5}, bytes), std::unexpected(ChunkFault::BadChunk));
    EXPECT_EQ(r.total(), std::nullopt);
    EXPECT_EQ(r.accept({2, 0, 0, 0, 0}, {}), true);
}

}  // namespace
}  // namespace shared::hid::command
