// Input read and output written in large pieces, so that short lines and
// records cost no system call each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert.h"

namespace zeq::cli {

class BufferedWriter {
public:
    explicit BufferedWriter(Output* out, std::size_t capacity = std::size_t{1} << 20);

    // Appends `count` bytes; `offset` is the input offset they come from,
    // kept for the report of a write that fails later. False when a write
    // has failed (error()).
    bool write(const uint8_t* bytes, std::size_t count, uint64_t offset);
    // Writes what is gathered.
    bool flush();

    // How many more bytes the output file takes (its size limit), counting
    // what is gathered but not yet written.
    uint64_t left() const;
    int error() const { return out_->error(); }
    // The input offset of the oldest bytes not yet written.
    uint64_t pending_offset() const { return pending_offset_; }
    Output* output() const { return out_; }

private:
    Output* out_;
    Bytes buffer_;  // not zero-filled: a short run touches few of its pages
    std::size_t used_ = 0;
    uint64_t pending_offset_ = 0;
};

// Reads an input in large blocks and hands out the bytes from where the
// caller has got to.
class BlockReader {
public:
    // `buffer`: kept by the caller, so that its pages serve again.
    BlockReader(Input* in, Bytes* buffer, std::size_t block = std::size_t{4} << 20);
    // Makes at least `count` bytes available unless the input ends first
    // (the bytes move: pointers from data() before it are void). False on a
    // read error.
    bool fill(std::size_t count);
    const uint8_t* data() const { return base_ + at_; }
    std::size_t available() const { return end_ - at_; }
    void consume(std::size_t count) {
        at_ += count;
        offset_ += count;
    }
    // Input offset of data()[0].
    uint64_t offset() const { return offset_; }
    bool ended() const { return ended_; }

private:
    Input* in_;
    Bytes& buffer_;
    const uint8_t* base_ = nullptr;  // the buffer, or the input in memory
    std::size_t at_ = 0, end_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
};

}  // namespace zeq::cli
