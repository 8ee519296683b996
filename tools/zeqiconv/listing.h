// zeqiconv -l: the code pages that convert, table-driven or built-in.
#pragma once

#include <cstdio>

#include "data_setup.h"

namespace zeq::cli {

// Lists the code sets that have tables in the data directories (as the
// library lists them), with their kind, the code pages whose code set names
// they serve (those of `config` and the IBM-nnn defaults), and the built-in
// conversions. False when the library cannot list them.
bool print_code_page_list(std::FILE* out, const ConfigFile& config);

const char* table_kind_name(int kind);

}  // namespace zeq::cli
