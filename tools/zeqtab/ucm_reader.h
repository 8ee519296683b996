// ".ucm" text files: reading them into a Charmap and writing one back out.
#pragma once

#include <cstdio>
#include <string>

#include "charmap.h"

namespace zeq::zeqtab {

// False with a message naming the file and line when the text is malformed.
bool read_ucm(const std::string& path, Charmap* map, std::string* error);

// Writes the header and the CHARMAP: |0 for a pair that maps both ways, |1
// for one that maps only from Unicode, |3 only to Unicode; lines ordered by
// code point, then bytes.
void write_ucm(const Charmap& map, std::FILE* out);

}  // namespace zeq::zeqtab
