// The few operating-system services the command needs beyond standard C++,
// for Linux and for 32-bit Windows (mingw).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "temp_file.h"

namespace zeq::cli {

// Full path of the running program, or empty when it cannot be told.
std::string executable_path();

bool is_terminal(std::FILE* stream);

// Binary mode for stdin/stdout (no newline translation on Windows).
void set_binary_mode(std::FILE* stream);

// Size of the file behind `stream` when it is a regular file.
bool regular_file_size(std::FILE* stream, uint64_t* size);

// Whether read_at can read the file behind `stream` (a regular file, on a
// system with positional reads).
bool can_read_at(std::FILE* stream);
// Reads up to `count` bytes at `offset` of the file behind `stream` without
// its position or its buffer, safe on several threads at once: the count
// read (fewer only at the file's end), or -1 on a read error (errno set).
long long read_at(std::FILE* stream, uint64_t offset, uint8_t* bytes, std::size_t count);

// How many more bytes a regular file behind `stream` can take before its size
// limit (RLIMIT_FSIZE, from the file's current end or position); the largest
// value when there is no limit or it is no regular file.
uint64_t output_size_limit(std::FILE* stream);

// create_temp_beside and replace_file: the tools' own (temp_file.h).
using tools::create_temp_beside;
using tools::replace_file;

// Where -o writes. A regular file (or a new one) is written beside and
// renamed over at the end, so that it appears only whole; a symbolic link is
// followed first, so that its target is replaced and the link kept. A device,
// FIFO or socket is opened and written through (`through` set, no temporary,
// nothing renamed).
struct OutputFile {
    std::FILE* stream = nullptr;
    bool through = false;
    std::string final_path;  // the file renamed over (the link's target)
    std::string temp_path;   // the file written first; empty when through
};

// Opens the output named `path`. False on failure, with errno set.
bool open_output(const std::string& path, OutputFile* out);


// Writes past a file size limit fail with EFBIG instead of killing the
// process, so that the command can report them.
void ignore_file_size_signal();

// Paths removed when the process is stopped by SIGINT or SIGTERM (and by
// remove_registered_paths). At most a few: the output's temporary file and
// the private configuration. Directories are removed after files.
void register_path_for_removal(const std::string& path, bool is_directory);
void unregister_path_for_removal(const std::string& path);
void remove_registered_paths();

}  // namespace zeq::cli
