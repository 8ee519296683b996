/*
 * Gathers small writes in one buffer in front of an Output, and hands out an Input's bytes through
 * a window that slides over a refillable buffer, or over the whole input when that is in memory. A
 * user of the reader calls fill() for the bytes it needs, looks at data() and available(), then
 * calls consume().
 */
#include "buffered_io.h"

#include <cstring>

namespace zeq::cli {

BufferedWriter::BufferedWriter(Output* out, std::size_t capacity)
    : out_(out), buffer_(capacity) {}

uint64_t BufferedWriter::left() const {
    uint64_t left = out_->left();
    return left > used_ ? left - used_ : 0;
}

bool BufferedWriter::flush() {
    if (used_ == 0) return out_->error() == 0;
    bool ok = out_->write(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

bool BufferedWriter::write(const uint8_t* bytes, std::size_t count, uint64_t offset) {
    if (out_->error() != 0) return false;
    if (used_ == 0) pending_offset_ = offset;
    if (count > buffer_.size() - used_) {
        // The gathered bytes go first, so that a large piece written directly keeps its place
        // behind them.
        if (!flush()) return false;
        pending_offset_ = offset;
        // Large pieces go out as they are.
        if (count >= buffer_.size()) return out_->write(bytes, count);
    }
    std::memcpy(buffer_.data() + used_, bytes, count);
    used_ += count;
    return true;
}

BlockReader::BlockReader(Input* in, Bytes* buffer, std::size_t block)
    : in_(in), buffer_(*buffer) {
    std::size_t size = 0;
    base_ = in->memory(&size);
    if (base_ != nullptr) {
        // In memory already: handed out in place, all at once.
        end_ = size;
        ended_ = true;
        return;
    }
    buffer_.resize(block);
    base_ = buffer_.data();
}

bool BlockReader::fill(std::size_t count) {
    // True at the end of the input even with fewer than `count` bytes there: the caller must check
    // available().
    if (available() >= count || ended_) return true;
    std::memmove(buffer_.data(), buffer_.data() + at_, available());
    end_ -= at_;
    at_ = 0;
    if (buffer_.size() < count) buffer_.resize(count);
    base_ = buffer_.data();
    std::size_t want = buffer_.size() - end_;
    std::size_t got = in_->read(buffer_.data() + end_, want);
    end_ += got;
    if (got < want) {
        ended_ = true;
        if (in_->failed()) return false;
    }
    return true;
}

}  // namespace zeq::cli
