// "charmap:FILE" sources: a POSIX locale charmap, as glibc keeps them in
// /usr/share/i18n/charmaps (gzip'd or plain), read into a Charmap.
#pragma once

#include <string>

#include "charmap.h"

namespace zeq::zeqtab {

// False with a message naming the file and line when the text is malformed,
// uses symbolic names other than <Uxxxx>, or gives one value two mappings.
bool read_glibc_charmap(const std::string& path, Charmap* map, std::string* error);

}  // namespace zeq::zeqtab
