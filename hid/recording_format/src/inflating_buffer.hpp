// A gzip-compressed stream read as the text it holds: a stream buffer that
// inflates another as it is read (one gzip member after another, as gzip
// itself writes appended files).
#pragma once

#include <array>
#include <optional>
#include <streambuf>
#include <string>

#include <zlib.h>

namespace vorl::recording {

class InflatingBuffer final : public std::streambuf {
public:
    explicit InflatingBuffer(std::streambuf& compressed);
    ~InflatingBuffer() override;
    InflatingBuffer(const InflatingBuffer&) = delete;
    InflatingBuffer& operator=(const InflatingBuffer&) = delete;

    // Whether the compressed input ended inside a gzip member (a file cut
    // short): what came before it has been read all the same.
    bool ended_early() const { return ended_early_; }
    // Why the compressed data cannot be inflated further, once it cannot.
    const std::optional<std::string>& damage() const { return damage_; }

protected:
    int_type underflow() override;

private:
    bool refill_input();

    std::streambuf& compressed_;
    z_stream stream_{};
    bool member_done_ = false;
    bool finished_ = false;
    bool ended_early_ = false;
    std::optional<std::string> damage_;
    std::array<char, 1 << 16> in_{};
    std::array<char, 1 << 16> out_{};
};

}  // namespace vorl::recording
