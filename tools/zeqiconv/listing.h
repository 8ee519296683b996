// zeqiconv -l: the code pages that convert, table-driven or built-in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data_setup.h"

namespace zeq::cli {

// Lists the code sets that have tables in the data directories (as the
// library lists them), with their kind, the code pages whose code set names
// they serve (those of `configured`, from "oxtcpcs.cfg", and the IBM-nnn
// defaults) and their usual names, UCS-2 and UTF-8, the built-in conversions
// and the data directories. A `pattern` keeps only the code sets whose code
// page, name or a usual name holds it (letters and digits, without case), and
// leaves out the directories. False when the library cannot list them.
bool print_code_page_list(std::FILE* out, const std::vector<uint32_t>& configured,
                          const std::string& pattern);

const char* table_kind_name(int kind);

}  // namespace zeq::cli
