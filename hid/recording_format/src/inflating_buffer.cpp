#include "inflating_buffer.hpp"

namespace vorl::recording {
namespace {

// zlib's window bits for gzip members only, with the largest window.
constexpr int gzip_window = 15 + 16;

}  // namespace

InflatingBuffer::InflatingBuffer(std::streambuf& compressed) : compressed_(compressed) {
    if (inflateInit2(&stream_, gzip_window) != Z_OK) {
        damage_ = "the compressed data cannot be inflated (zlib did not start)";
        finished_ = true;
    }
}

InflatingBuffer::~InflatingBuffer() { inflateEnd(&stream_); }

bool InflatingBuffer::refill_input() {
    const auto count = compressed_.sgetn(in_.data(), static_cast<std::streamsize>(in_.size()));
    if (count <= 0) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(in_.data());
    stream_.avail_in = static_cast<uInt>(count);
    return true;
}

InflatingBuffer::int_type InflatingBuffer::underflow() {
    while (!finished_) {
        if (stream_.avail_in == 0 && !refill_input()) {
            // The input ends: between members that is the end, inside one
            // the file was cut short.
            ended_early_ = !member_done_;
            finished_ = true;
            break;
        }
        if (member_done_) {
            // More input after a member: the next member begins.
            inflateReset(&stream_);
            member_done_ = false;
        }
        stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
        stream_.avail_out = static_cast<uInt>(out_.size());
        const int status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            member_done_ = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            damage_ = std::string("the compressed data is damaged (") +
                      (stream_.msg != nullptr ? stream_.msg : "zlib error") + ")";
            finished_ = true;
        }
        const auto produced = out_.size() - stream_.avail_out;
        if (produced > 0) {
            setg(out_.data(), out_.data(), out_.data() + produced);
            return traits_type::to_int_type(out_[0]);
        }
    }
    return traits_type::eof();
}

}  // namespace vorl::recording
