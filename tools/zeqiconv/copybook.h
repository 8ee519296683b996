// Record layouts from COBOL copybooks: the data description entries of one
// record (levels, groups, PICTURE, USAGE, SIGN, OCCURS, REDEFINES) turned
// into the list of elementary fields with their offsets and lengths. A
// copybook that uses what this reader does not know is refused with its line
// and what is not supported; nothing is guessed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zeq::cli::copybook {

enum class FieldType {
    Text,        // PIC X/A, and edited pictures (characters of the code set)
    DoubleByte,  // PIC G/N: pairs of a double-byte code set, no shift bytes
    Zoned,       // numeric DISPLAY: one digit a byte, the sign in a zone or apart
    Packed,      // COMP-3, PACKED-DECIMAL: two digits a byte, the sign in the last nibble
    Binary,      // COMP, COMP-4, BINARY: big-endian, the value limited by the digits
    NativeBinary // COMP-5: big-endian, the whole range of its bytes
};

enum class SignPlace { Trailing, Leading };

struct Field {
    std::string name;  // column name: OCCURS indexes as NAME(1,2), duplicates qualified PARENT.NAME
    std::size_t offset = 0;
    std::size_t length = 0;  // bytes in the record
    FieldType type = FieldType::Text;
    unsigned digits = 0;  // numeric: digits of the picture (integer and fraction)
    unsigned scale = 0;   // numeric: digits after V
    bool is_signed = false;
    SignPlace sign_place = SignPlace::Trailing;
    bool sign_separate = false;  // zoned: the sign is a character of its own
    bool justified_right = false;
    bool filler = false;  // FILLER: no column; written as blanks or zeros
    int line = 0;         // line of the copybook
};

struct Layout {
    std::string record_name;
    std::size_t length = 0;     // bytes of a record
    std::vector<Field> fields;  // elementary items in record order, FILLER included
};

struct ParseOptions {
    bool free_format = false;              // no sequence and indicator columns
    std::vector<std::string> redefines;    // items chosen in place of the items they redefine
    std::string record;                    // the 01 level to take (default: the first)
};

// Parses a copybook. On failure returns false with "FILE:LINE: what" in *error.
bool parse(const std::string& text, const std::string& file_name, const ParseOptions& options,
           Layout* layout, std::string* error);

const char* type_name(FieldType type);

}  // namespace zeq::cli::copybook
