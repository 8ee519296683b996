// "icu:NAME" sources: an installed ICU converter read into a Charmap.
#pragma once

#include <string>

#include "charmap.h"

namespace zeq::zeqtab {

// False with a message when ICU has no such converter, when its structure
// cannot be told, or when zeqtab was built without ICU.
bool read_icu(const std::string& name, Charmap* map, std::string* error);

}  // namespace zeq::zeqtab
