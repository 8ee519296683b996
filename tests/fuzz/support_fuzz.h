// Shared by the fuzz targets: a scratch data directory per process, files in
// it, and the contract of QorICONV_Init/Convert checked on one pair of code
// pages. A broken rule ends the process with a message (libFuzzer keeps the
// input that did it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeq::fuzz {

using Bytes = std::vector<uint8_t>;

// A fresh directory for this process, removed at exit.
const std::string& scratch_root();
void write_file(const std::string& path, const uint8_t* data, std::size_t size);
void write_file(const std::string& path, const std::string& text);
// Removes a directory tree made by a target (best effort).
void remove_tree(const std::string& path);

// Opens the pair (on fresh handles each time) and checks, for `input`:
// result codes in the defined set; nothing written past the capacity; a size
// query that agrees with a conversion that succeeds; a conversion into the
// exact size it needs; a call failing for want of room, then the same call
// with room enough giving what a fresh handle gives. Returns the bytes of a
// successful conversion with room enough (empty otherwise).
Bytes check_pair(uint32_t from, uint32_t to, const Bytes& input);

// Forgets what the library has read and loaded, so that the next lookup
// reads the data files again and tables no handle uses are freed.
void forget_loaded_data();

[[noreturn]] void broken(const char* what, uint32_t from, uint32_t to, long detail);

}  // namespace zeq::fuzz
