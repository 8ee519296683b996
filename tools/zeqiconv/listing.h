// zeqiconv -l: the code pages that convert, table-driven or built-in.
#pragma once

#include <cstdio>

#include "data_setup.h"

namespace zeq::cli {

// Lists the tables reachable through the current LOCPATH (and "\OXT"), by
// file name and through each directory's "ucstbl.lst", as the table search
// would find them, with their kind, the code pages whose code set names they
// serve under `config`, and the built-in conversions.
void print_code_page_list(std::FILE* out, const ConfigFile& config);

const char* table_kind_name(unsigned kind);

}  // namespace zeq::cli
