// zeqiconv --copybook: mainframe records described by a COBOL copybook,
// converted field by field to CSV or JSON lines (UTF-8) and back. Text fields
// go through the record's code set; packed, zoned and binary numbers are
// read as numbers and written as exact decimal text. A field that does not
// hold what the layout says stops the run with its record, name and byte
// offset, or with --bad-fields=empty is written empty and counted.
#pragma once

namespace zeq::cli {

// Whether the command line asks for the copybook mode.
bool wants_copybook(int argc, char** argv);

// Runs the copybook mode; the command's exit status.
int run_copybook(int argc, char** argv);

}  // namespace zeq::cli
