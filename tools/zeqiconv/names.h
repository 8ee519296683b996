// The code set names of the zeqiconv command: the target's //IGNORE and
// //TRANSLIT suffixes, a side resolved through the library's resolver, and
// what a name opens (--resolve).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "convert.h"

namespace zeq::cli {

// A name's suffixes: "IBM-037//TRANSLIT//IGNORE" is IBM-037 with both (any
// case, any order; an empty suffix is none). False with the unknown suffix
// in *bad.
struct Suffixes {
    bool ignore = false;
    bool translit = false;
};
bool split_suffixes(std::string* name, Suffixes* suffixes, std::string* bad);

// One side of the conversion as the command opens it: a code page number
// (name empty), or a name for zeq_open, and the command's own handling of
// UTF-8 and UTF-16 (byte order, byte-order marks).
struct Side {
    uint32_t code_page = 0;
    std::string name;
    Unicode unicode;
};

// Resolves `text` (no suffixes) with the library's resolver, after the data
// directories are set. A name that does not resolve, or has no table, is
// left to the open, which says why.
void resolve_side(const std::string& text, Side* side);

// What `name` opens: the code set, how the name resolved, the table file and
// its kind. False (message printed) when the name does not resolve.
bool print_resolution(std::FILE* out, const std::string& name);

}  // namespace zeq::cli
