/*
 * Converts mainframe records laid out by a COBOL copybook into CSV or JSON lines in UTF-8, and
 * such lines back into records. run_copybook checks the options, parses the copybook, opens the
 * codec of the direction asked for and drives the inputs in turn into one buffered Writer. Toward
 * text, ToText takes records from a Reader and writes lines in batches or field by field through
 * FieldReader. Toward records, TextRows yields values by column and FromText lays them over a
 * blank record through FieldWriter. The codec must be open before its converter is built, because
 * opening fills the tables and blanks the converter uses.
 */
#include "layout_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "copybook.h"
#include "numeric_fields.h"
#include "sysio.h"
#include "text_words.h"
#include "zeqiconv.h"
#include "zeqiconv_stream.h"

namespace zeq::cli {

namespace {

namespace fs = std::filesystem;
using copybook::Field;
using copybook::FieldType;

const char kUsage[] =
    "Usage: zeqiconv --copybook=FILE -f CP --to=csv|jsonl [options] [RECORDS...]\n"
    "       zeqiconv --copybook=FILE -t CP --from=csv|jsonl [options] [FILE...]\n"
    "       zeqiconv --copybook=FILE --layout\n"
    "Reads mainframe records laid out as the COBOL copybook FILE describes and writes\n"
    "one CSV line (with a header line) or one JSON object per record, in UTF-8; or the\n"
    "other way. Text fields convert through code page CP; packed (COMP-3), zoned\n"
    "(DISPLAY) and binary (COMP, COMP-4, BINARY, COMP-5) numbers become exact decimal\n"
    "text with the scale of their picture.\n"
    "\n"
    "      --record-length=N records of N bytes (default: the layout's length; the\n"
    "                        bytes past the layout are not read, and written as blanks)\n"
    "      --records=vb      variable records behind 4-byte record descriptor words\n"
    "      --block-descriptors  variable records in blocks behind block descriptor words\n"
    "      --trim=none|right|both  blanks dropped from text fields (default none)\n"
    "      --redefines=NAME  take the item NAME in place of the item it redefines\n"
    "                        (default: the first definition); may be given more than once\n"
    "      --record=NAME     the 01 level to take (default: the first)\n"
    "      --free-format     the copybook has no sequence (1-6) and indicator (7) columns\n"
    "      --bad-fields=stop|empty  a field that does not hold what the layout says stops\n"
    "                        the run (default), or is written empty and counted\n"
    "      --layout          print the fields with their offsets and lengths\n"
    "  -o, --output=FILE     write FILE instead of standard output\n"
    "      --data=DIR        data directory, searched first\n";

// The command line after parse_options has checked it. ToText, FromText and TextRows keep a
// reference to this object, not a copy, so it must outlive them.
struct Options {
    std::string copybook;
    std::string code_set;  // of the records
    // None stands only until the options are parsed: when parse_options returns 0 the direction is
    // one of the other three.
    enum class Direction { None, ToText, FromText, Layout } direction = Direction::None;
    bool jsonl = false;
    // Zero means the layout's own length. A larger value leaves bytes past the layout in each
    // record; a smaller one is refused by the converters, since the layout is not known while
    // options are parsed.
    std::size_t record_length = 0;
    bool variable = false, block_descriptors = false;
    enum class Trim { None, Right, Both } trim = Trim::None;
    bool empty_bad_fields = false;
    copybook::ParseOptions parse;
    std::string output;
    std::vector<std::string> data_dirs;
    std::vector<std::string> inputs;
};

void fail_usage(const std::string& message) {
    std::fprintf(stderr, "zeqiconv: %s\nTry 'zeqiconv --copybook --help'.\n", message.c_str());
}

// Compares without case, hyphens and underscores, so "utf-8" and "UTF_8" both become UTF8, and
// "ibm-1208" becomes IBM1208. The numbers are the code page number of UTF-8.
bool is_utf8_name(const std::string& s) {
    std::string u;
    for (char c : s)
        if (c != '-' && c != '_') u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u == "UTF8" || u == "1208" || u == "IBM1208";
}

// 0 parsed, 1 error, 2 help printed.
int parse_options(int argc, char** argv, Options* o) {
    // These four are collected first and judged after the loop, because which of -f and -t names
    // the records' code page depends on whether --to or --from was given, and the options may come
    // in either order.
    std::string from, to, to_format, from_format;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" is shorter than two characters and so lands among the inputs, where
        // run_copybook takes it as standard input.
        if (a.size() < 2 || a[0] != '-') {
            o->inputs.push_back(a);
            continue;
        }
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 2;
        }
        std::string name = a, value;
        bool has_value = false;
        std::size_t eq = a.find('=');
        // Splits a value written into the argument itself: "--to=csv" gives --to and csv,
        // "-fIBM037" gives -f and IBM037. Only the first '=' divides, so a value may hold further
        // ones.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        } else if (a.size() > 2 && a[1] != '-') {
            name = a.substr(0, 2);
            value = a.substr(2);
            has_value = true;
        }
        // Fetches the value from the next argument when none was attached. It advances i, so the
        // loop does not read that argument again as an option or an input, even if it begins with
        // '-'.
        auto take = [&]() {
            if (has_value) return true;
            if (i + 1 >= argc) {
                fail_usage("option " + name + " needs a value");
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Options without a value match only when none was attached: "--layout=x" falls through to
        // the unknown option message instead of being taken as --layout.
        bool flag = !has_value;
        if (name == "--layout" && flag) {
            o->direction = Options::Direction::Layout;
        } else if (name == "--block-descriptors" && flag) {
            o->block_descriptors = true;
        } else if (name == "--free-format" && flag) {
            o->parse.free_format = true;
        } else if (name == "--copybook" || name == "-f" || name == "--from-code" || name == "-t" ||
                   name == "--to-code" || name == "--to" || name == "--from" ||
                   name == "--record-length" || name == "--records" || name == "--trim" ||
                   name == "--redefines" || name == "--record" || name == "--bad-fields" ||
                   name == "-o" || name == "--output" || name == "--data") {
            if (!take()) return 1;
            if (name == "--copybook") o->copybook = value;
            else if (name == "-f" || name == "--from-code") from = value;
            else if (name == "-t" || name == "--to-code") to = value;
            else if (name == "--to") to_format = value;
            else if (name == "--from") from_format = value;
            else if (name == "--record-length") {
                char* end = nullptr;
                // The end pointer must reach the terminator, so "80x" is refused, and the upper
                // bound of 1 << 24 keeps the later size arithmetic and buffers at 16 MiB a record.
                unsigned long n = std::strtoul(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n == 0 || n > (1u << 24)) {
                    fail_usage("--record-length takes a number of bytes from 1");
                    return 1;
                }
                o->record_length = n;
            } else if (name == "--records") {
                if (value != "vb" && value != "VB") {
                    fail_usage("--records takes vb");
                    return 1;
                }
                o->variable = true;
            } else if (name == "--trim") {
                if (value == "none") o->trim = Options::Trim::None;
                else if (value == "right") o->trim = Options::Trim::Right;
                else if (value == "both") o->trim = Options::Trim::Both;
                else {
                    fail_usage("--trim takes none, right or both");
                    return 1;
                }
            } else if (name == "--redefines") {
                std::string u;
                for (char c : value) u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                o->parse.redefines.push_back(u);
            } else if (name == "--record") o->parse.record = value;
            else if (name == "--bad-fields") {
                if (value == "stop") o->empty_bad_fields = false;
                else if (value == "empty") o->empty_bad_fields = true;
                else {
                    fail_usage("--bad-fields takes stop or empty");
                    return 1;
                }
            } else if (name == "-o" || name == "--output") o->output = value;
            else if (name == "--data") o->data_dirs.push_back(value);
        } else {
            fail_usage("unknown option '" + a + "' with --copybook");
            return 1;
        }
    }
    if (o->copybook.empty()) {
        fail_usage("--copybook needs the copybook's file");
        return 1;
    }
    // Printing the layout needs neither a format nor a code page, so the checks below are passed
    // over.
    if (o->direction == Options::Direction::Layout) return 0;
    // Equal emptiness means that both or neither were given; both cases leave the direction open.
    if (to_format.empty() == from_format.empty()) {
        fail_usage("--copybook needs one of --to=csv|jsonl and --from=csv|jsonl");
        return 1;
    }
    const std::string& format = to_format.empty() ? from_format : to_format;
    if (format != "csv" && format != "jsonl") {
        fail_usage("--to and --from take csv or jsonl");
        return 1;
    }
    o->jsonl = format == "jsonl";
    o->direction = to_format.empty() ? Options::Direction::FromText : Options::Direction::ToText;
    // The records' code set is the one side; the other is the UTF-8 text.
    const std::string& records_side = o->direction == Options::Direction::ToText ? from : to;
    // The text side may be left out, since the lines are UTF-8 in either case. If it is named, it
    // must be a name of UTF-8; another code page is refused instead of being ignored.
    const std::string& text_side = o->direction == Options::Direction::ToText ? to : from;
    if (records_side.empty()) {
        fail_usage(o->direction == Options::Direction::ToText
                       ? "--to needs -f, the code page of the records"
                       : "--from needs -t, the code page of the records");
        return 1;
    }
    if (!text_side.empty() && !is_utf8_name(text_side)) {
        fail_usage("the CSV and JSON lines are UTF-8: " + text_side + " cannot be their code page");
        return 1;
    }
    o->code_set = records_side;
    // Variable records carry their own length in a descriptor word, so a fixed length beside it
    // would have no place to act.
    if (o->variable && o->record_length != 0) {
        fail_usage("--record-length and --records=vb exclude each other");
        return 1;
    }
    if (o->block_descriptors && !o->variable) {
        fail_usage("--block-descriptors needs --records=vb");
        return 1;
    }
    return 0;
}

// --data directories in front of the search; the tables installed with the
// library come after them (the library finds those itself).
bool setup_data(const Options& o) {
    // Walked from the last to the first. Each call puts its directory in front of the search, so
    // the first --data given is set last and is searched first.
    for (auto it = o.data_dirs.rbegin(); it != o.data_dirs.rend(); ++it)
        if (QorICONV_Config(it->c_str()) != RC_OK) {
            std::fprintf(stderr, "zeqiconv: cannot set the data directory %s\n", it->c_str());
            return false;
        }
    return true;
}

// Shows at most 16 bytes, enough for a message whatever the input's length. The buffer holds
// exactly the longest piece: a space, two digits and the terminator.
std::string hex(const uint8_t* b, std::size_t n) {
    std::string s;
    char t[4];
    for (std::size_t i = 0; i < n && i < 16; ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}

// The size member is set before the call because the library takes the structure's size from the
// caller. A fixed text stands in when the library has no message, so a reason is never empty.
std::string error_text(ZeqStream* s) {
    ZeqError e{};
    e.size = sizeof e;
    if (zeq_last_error(s, &e) == ZEQ_OK && e.message[0] != '\0') return e.message;
    return "cannot be converted";
}

// One side of the text conversion: the records' code set to UTF-8 or back,
// a stream that stops at anything it cannot convert.
class TextSide {
public:
    ~TextSide() { zeq_close(stream_); }

    bool open(const std::string& from, const std::string& to, std::string* why) {
        // Both actions are set to stop so that a byte or character without a counterpart is
        // reported with its field, not replaced by a substitute that would pass for data.
        ZeqOptions options{};
        options.size = sizeof options;
        options.flags = ZEQ_TABLES_REQUIRED;
        options.unmappable = ZEQ_ACTION_STOP;
        options.invalid = ZEQ_ACTION_STOP;
        ZeqDescription d{};
        d.size = sizeof d;
        ZeqStatus status = zeq_open(from.c_str(), to.c_str(), &options, &stream_, &d);
        if (status != ZEQ_OK) {
            *why = d.reason[0] != '\0' ? d.reason
                   : status == ZEQ_UNKNOWN_CODE_SET ? "a code set name that the library does not know"
                   : status == ZEQ_NO_TABLES       ? "no conversion table"
                                                   : "cannot open the conversion";
            return false;
        }
        // The kind decides which shortcuts the field codecs may take. A conversion through two
        // tables gets 0, as the first table alone does not say how the bytes of the whole
        // conversion behave; 0 leads to the general text path and refuses double-byte fields.
        kind_ = d.route == ZEQ_ROUTE_TABLES && d.table_count >= 1 ? d.tables[0].kind : 0;
        if (d.table_count == 2) kind_ = 0;
        return true;
    }

    // A whole text, from the initial state to the end.
    bool convert(const uint8_t* in, std::size_t n, std::string* out, std::string* why) {
        // Fields are independent texts. Without the reset, a shift state or an error left by the
        // field before would change how this one is read.
        zeq_reset(stream_);
        // Room for the conversion up front, so one call does it: four bytes a source byte is the
        // longest UTF-8 character, and the extra 16 leave space for shift bytes when the input is
        // very short. The string is cut back to what was written even on failure.
        out->resize(n * 4 + 16);
        std::size_t consumed = 0, written = 0;
        ZeqStatus status = zeq_convert(stream_, in, n, out->data(), out->size(), ZEQ_END,
                                       &consumed, &written);
        out->resize(written);
        if (status == ZEQ_OK) return true;
        *why = error_text(stream_) + " (bytes " + hex(in + consumed, n - consumed) + ")";
        return false;
    }

    // A whole text into a buffer of the caller's; false when it does not
    // convert whole (the reason is left to convert()).
    bool convert_into(const uint8_t* in, std::size_t n, char* out, std::size_t room,
                      std::size_t* written) {
        // The same reset as in convert(). On failure the output buffer may hold a converted
        // beginning, which callers must not use.
        zeq_reset(stream_);
        std::size_t consumed = 0;
        *written = 0;
        return zeq_convert(stream_, in, n, out, room, ZEQ_END, &consumed, written) == ZEQ_OK;
    }

    int kind() const { return kind_; }  // of the records' table; 0 when not one table

private:
    ZeqStream* stream_ = nullptr;
    int kind_ = 0;
};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). U+3000, stored as E3 80 80,
// counts once. The input must be valid UTF-8, which the library's output is.
std::size_t count_code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

const std::string kSpace = " ", kIdeographicSpace = "\xE3\x80\x80";

// The characters that would end a value or a line, or open a quote, if they stood bare in a CSV
// line. Blanks need no quote, so padded fields stay as they are.
bool csv_special(std::string_view v) {
    for (char c : v)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

// Bytes from 0x80 up belong to UTF-8 characters and pass into JSON unchanged; the cast keeps them
// from looking negative and so below 0x20.
bool json_special(std::string_view v) {
    for (char c : v)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

// Bit 0 is for CSV and bit 1 for JSON, so a value needs one scan whatever the output format. A
// double quote sets both and gives 3; a comma gives 1; a backslash gives 2.
uint8_t special_of(std::string_view v) {
    return static_cast<uint8_t>((csv_special(v) ? 1 : 0) | (json_special(v) ? 2 : 0));
}

// Records to text: the decoding of every field.
class FieldReader {
public:
    // Opens the stream and fills the lookup tables that read() uses. A second stream in the other
    // direction lives only during this call: it tells which bytes the code page has for digits and
    // signs.
    bool open(const Options& o, const copybook::Layout& layout, std::string* why) {
        if (!text_.open(o.code_set, "1208", why)) return false;
        kind_ = text_.kind();
        if (kind_ == ZEQ_KIND_SINGLE_BYTE) {
            // Each byte of a single-byte code set is a character alone.
            for (unsigned b = 0; b < 256; ++b) {
                // Each byte is converted alone, once. One that fails, or gives nothing or more
                // than three bytes, keeps length 0, and read() reports it as no character when a
                // field holds it.
                uint8_t byte = static_cast<uint8_t>(b);
                std::string w, utf8;
                if (text_.convert(&byte, 1, &utf8, &w) && !utf8.empty() && utf8.size() <= 3) {
                    std::memcpy(single_[b].utf8, utf8.data(), utf8.size());
                    single_[b].length = static_cast<uint8_t>(utf8.size());
                    single_[b].special = special_of(utf8);
                }
                // Joins the quoting bits and the length test in one byte, so the fast loop in
                // read() can OR the flags of a whole field together and decide once at its end. A
                // byte without a character has length 0 and is marked as well.
                one_byte_flags_[b] = single_[b].special;
                if (single_[b].length != 1) one_byte_flags_[b] |= kNotOneByte;
            }
        }
        TextSide back;
        if (!back.open("1208", o.code_set, why)) return false;
        return zoned_bytes(back, layout, o.code_set, &zoned_, why);
    }

    // Learns the code page's bytes for the ten digits and both signs by converting those
    // characters, for use by reader and writer. Without zoned fields in the layout nothing is
    // asked, so a code page lacking one-byte digits still serves layouts of text and packed or
    // binary numbers.
    static bool zoned_bytes(TextSide& back, const copybook::Layout& layout,
                            const std::string& code_set, numeric::ZonedBytes* z,
                            std::string* why) {
        bool needed = false, embedded = false;
        for (const Field& f : layout.fields)
            if (f.type == FieldType::Zoned) {
                needed = true;
                // A sign held in a digit's zone changes the byte of that digit, which rests on the
                // EBCDIC arrangement of digits. A separate sign has its own byte and works with
                // other digit bytes too.
                if (f.is_signed && !f.sign_separate) embedded = true;
            }
        if (!needed) return true;
        std::string out, w;
        const char* chars = "0123456789+-";
        for (int i = 0; i < 12; ++i) {
            uint8_t c = static_cast<uint8_t>(chars[i]);
            if (!back.convert(&c, 1, &out, &w) || out.size() != 1) {
                *why = code_set + " has no one-byte '" + std::string(1, chars[i]) +
                       "' for zoned decimal fields";
                return false;
            }
            uint8_t b = static_cast<uint8_t>(out[0]);
            if (i < 10) z->digit[i] = b;
            else if (i == 10) z->plus = b;
            else z->minus = b;
        }
        // EBCDIC here means digits at F0 to F9 in order. One digit elsewhere, as in ASCII with '0'
        // at 30, clears the flag and makes layouts with embedded signs fail before the first
        // record is read.
        z->ebcdic = true;
        for (int i = 0; i < 10; ++i)
            if (z->digit[i] != 0xF0 + i) z->ebcdic = false;
        if (embedded && !z->ebcdic) {
            *why = "zoned decimal fields with the sign in a digit need an EBCDIC code page; " +
                   code_set + " writes its digits as other bytes (use SIGN SEPARATE)";
            return false;
        }
        return true;
    }

    // Appends the field's text; false with the reason. *special: bit 0 set
    // when the text holds a character CSV must quote, bit 1 one JSON must escape.
    bool read(const Field& f, const uint8_t* b, Options::Trim trim, std::string* out,
              uint8_t* special, std::string* why) {
        *special = 0;
        switch (f.type) {
            case FieldType::Text: {
                std::size_t start = out->size();
                if (kind_ == ZEQ_KIND_SINGLE_BYTE) {
                    // Most fields are all of characters of one UTF-8 byte: no
                    // chain of lengths, one table byte a byte.
                    out->resize(start + f.length);
                    char* one = out->data() + start;
                    uint8_t flags = 0;
                    // Converts in one pass without branching on the byte. A byte that is not one
                    // UTF-8 byte stores a wrong character here, but it also sets kNotOneByte, and
                    // the second pass then writes the field anew from the same start.
                    for (std::size_t i = 0; i < f.length; ++i) {
                        one[i] = static_cast<char>(single_[b[i]].utf8[0]);
                        flags |= one_byte_flags_[b[i]];
                    }
                    if ((flags & kNotOneByte) == 0) {
                        *special = flags;
                        // Trimming after the flags are gathered keeps them right, as it removes
                        // nothing but blanks, which need neither quote nor escape. The last
                        // argument is false for text fields: ideographic spaces stay in them even
                        // with trimming on.
                        trim_text(out, start, trim, false);
                        return true;
                    }
                    // The worst case is three bytes a character, so a field of 10 bytes gets 30.
                    // The copy below stores three bytes each time but moves on by the real length:
                    // after nine one-byte characters the last store covers bytes 9 to 11, well
                    // inside.
                    out->resize(start + 3 * f.length);
                    char* at = out->data() + start;
                    flags = 0;
                    for (std::size_t i = 0; i < f.length; ++i) {
                        const Single& c = single_[b[i]];
                        flags |= c.special;
                        if (c.length == 0) {
                            // The message counts bytes from 1 within the field. The output is cut
                            // back to its old end so that nothing of the field remains behind the
                            // failure.
                            char t[64];
                            std::snprintf(t, sizeof t, "byte %zu (0x%02X) is no character", i + 1,
                                          b[i]);
                            *why = t;
                            out->resize(start);
                            return false;
                        }
                        // Three bytes stored whatever the length: the buffer has room.
                        std::memcpy(at, c.utf8, 3);
                        at += c.length;
                    }
                    out->resize(static_cast<std::size_t>(at - out->data()));
                    *special = flags;
                } else {
                    // Other kinds have characters of several bytes or shift states, so the field
                    // converts as a whole, from the initial state. A character cut by the field's
                    // end fails here.
                    if (!text_.convert(b, f.length, &scratch_, why)) return false;
                    *out += scratch_;
                    *special = special_of(scratch_);
                }
                trim_text(out, start, trim, false);
                return true;
            }
            case FieldType::DoubleByte: {
                // The start is kept because earlier columns of the same line already stand in the
                // string; the quoting bits must come from this field alone.
                std::size_t start = out->size();
                if (!read_double_byte(f, b, trim, out, why)) return false;
                *special = special_of(std::string_view(*out).substr(start));
                return true;
            }
            default:
                // Decimal text needs no quote and no escape.
                return numeric::decode(f, zoned_, b, out, why);
        }
    }

    // For the batch path of ToText: whether text fields may be converted
    // in runs gathered from many records (a single-byte code set: each byte
    // a character alone), that conversion, and the zoned digits' bytes.
    bool single_byte() const { return kind_ == ZEQ_KIND_SINGLE_BYTE; }
    // Converts text gathered from several fields in one call, which is right only when
    // single_byte() holds: with longer characters, a cut character at one field's end would join
    // the next field's bytes.
    bool convert_run(const uint8_t* in, std::size_t n, char* out, std::size_t room,
                     std::size_t* written) {
        return text_.convert_into(in, n, out, room, written);
    }
    const numeric::ZonedBytes& zoned() const { return zoned_; }

private:
    // Drops blanks from the part of the string that begins at start, leaving earlier columns
    // alone. An ideographic space counts as a blank when asked for and is removed as a whole,
    // three UTF-8 bytes at a time, so no character is left cut.
    static void trim_text(std::string* out, std::size_t start, Options::Trim trim, bool ideographic) {
        if (trim == Options::Trim::None) return;
        auto blank_at_end = [&](std::size_t end) -> std::size_t {
            if (end > start && (*out)[end - 1] == ' ') return 1;
            if (ideographic && end >= start + 3 && out->compare(end - 3, 3, kIdeographicSpace) == 0)
                return 3;
            return 0;
        };
        std::size_t end = out->size();
        while (std::size_t n = blank_at_end(end)) end -= n;
        out->resize(end);
        // The end was trimmed first, so a field of blanks is already empty here and the front loop
        // stops at once. For "  AB  " the first step leaves "  AB" and this one "AB".
        if (trim == Options::Trim::Both) {
            std::size_t first = start;
            for (;;) {
                if (first < out->size() && (*out)[first] == ' ') ++first;
                else if (ideographic && first + 3 <= out->size() &&
                         out->compare(first, 3, kIdeographicSpace) == 0)
                    first += 3;
                else break;
            }
            out->erase(start, first - start);
        }
    }

    // Reads a field of double-byte characters without shift bytes. The steps below take two bytes
    // at a time, so the field's length must be even. A failure leaves the record's line to the
    // caller, which cuts it back to where the field began.
    bool read_double_byte(const Field& f, const uint8_t* b, Options::Trim trim, std::string* out,
                          std::string* why) {
        std::size_t start = out->size();
        if (kind_ == ZEQ_KIND_STATEFUL) {
            // The pairs of the field between the shift bytes a text would have.
            for (std::size_t i = 0; i < f.length; ++i)
                if (b[i] == 0x0E || b[i] == 0x0F) {
                    *why = "byte " + std::to_string(i + 1) + " is a shift byte in a double-byte field";
                    return false;
                }
            // A stateful code page reads pairs only between shift-out (0E) and shift-in (0F),
            // which the record does not store. They are put around a copy: a field of 6 bytes
            // becomes a text of 8. Shift bytes inside the field were refused above because they
            // would end the double-byte state early.
            std::vector<uint8_t> shifted(f.length + 2);
            shifted[0] = 0x0E;
            std::memcpy(shifted.data() + 1, b, f.length);
            shifted[f.length + 1] = 0x0F;
            if (!text_.convert(shifted.data(), shifted.size(), &scratch_, why)) return false;
            // The conversion can succeed and still give another number of characters than the
            // pairs. A field of 6 bytes must give exactly 3 code points, or it is refused.
            if (count_code_points(scratch_) != f.length / 2) {
                *why = "the field holds no double-byte characters alone";
                return false;
            }
            *out += scratch_;
        } else if (kind_ == ZEQ_KIND_DOUBLE_BYTE || kind_ == ZEQ_KIND_MULTI_BYTE) {
            // Pair by pair, so that two single-byte characters side by side do not pass as one
            // double-byte character: they give two code points and the message names their bytes.
            for (std::size_t i = 0; i < f.length; i += 2) {
                if (!text_.convert(b + i, 2, &scratch_, why)) return false;
                if (count_code_points(scratch_) != 1) {
                    *why = "bytes " + std::to_string(i + 1) + "-" + std::to_string(i + 2) +
                           " are no double-byte character";
                    out->resize(start);
                    return false;
                }
                *out += scratch_;
            }
        } else {
            *why = "a double-byte field needs a double-byte or stateful code page";
            return false;
        }
        trim_text(out, start, trim, true);
        return true;
    }

    TextSide text_;
    int kind_ = 0;
    // A single-byte code set's characters in UTF-8: up to 3 bytes each.
    struct Single {
        char utf8[3];
        uint8_t length;   // 0: no character
        uint8_t special;  // as read() says
    };
    std::array<Single, 256> single_{};
    // Lies clear of the two quoting bits (1 and 2), so the flags of a field without this mark can
    // be handed on as *special unchanged.
    static constexpr uint8_t kNotOneByte = 0x80;
    std::array<uint8_t, 256> one_byte_flags_{};  // special bits, and kNotOneByte
    std::string scratch_;
    numeric::ZonedBytes zoned_;
};

// Text to records: the encoding of every field.
class FieldWriter {
public:
    // Prepares the encoding: the blanks used for padding, the table for ASCII text and the zoned
    // digits. The stream from the records to UTF-8 is opened only to learn the kind of the
    // records' table, as FieldReader does, and is closed on return.
    bool open(const Options& o, const copybook::Layout& layout, std::string* why) {
        code_set_ = o.code_set;
        if (!text_.open("1208", o.code_set, why)) return false;
        TextSide reader;
        if (!reader.open(o.code_set, "1208", why)) return false;
        kind_ = reader.kind();
        std::string w;
        if (!text_.convert(reinterpret_cast<const uint8_t*>(" "), 1, &blank_, &w) || blank_.empty()) {
            *why = o.code_set + " has no blank to pad text fields";
            return false;
        }
        // U+3000 is asked for only when the layout has a double-byte field, so a single-byte code
        // page is not refused for lacking it. One field is enough to settle it, hence the break.
        for (const Field& f : layout.fields)
            if (f.type == FieldType::DoubleByte) {
                if (!double_byte(kIdeographicSpace, &double_blank_, why)) {
                    *why = o.code_set + " has no double-byte blank (U+3000) for double-byte fields";
                    return false;
                }
                break;
            }
        // All 256 entries begin as bad and only ASCII characters with a one-byte target are
        // cleared. A byte from 0x80 up, part of a longer UTF-8 character, therefore sends a field
        // to the general path.
        plain_bad_.fill(1);
        if (kind_ == ZEQ_KIND_SINGLE_BYTE)
            for (int c = 0; c < 128; ++c) {
                uint8_t a = static_cast<uint8_t>(c);
                std::string one, w;
                ascii_[c] = text_.convert(&a, 1, &one, &w) && one.size() == 1
                                ? static_cast<unsigned char>(one[0])
                                : kUnmappable;
                plain_byte_[c] = static_cast<uint8_t>(ascii_[c]);
                plain_bad_[c] = ascii_[c] < 0;
            }
        return FieldReader::zoned_bytes(text_, layout, o.code_set, &zoned_, why);
    }

    const std::string& blank() const { return blank_; }

    // Encodes one value into the field's bytes at b, which must have room for f.length bytes. A
    // false return may leave part of the field changed, so the caller must not write out the
    // record.
    bool write(const Field& f, std::string_view value, uint8_t* b, std::string* why) {
        switch (f.type) {
            case FieldType::Text: {
                if (plain_text(f, value, b)) return true;
                if (!convert(value, &scratch_, why)) return false;
                return pad(f, scratch_, blank_, b, why);
            }
            case FieldType::DoubleByte: {
                // The value is cut into UTF-8 characters by their first byte, so each can be
                // tested as a double-byte character and lose its own shift bytes before the pairs
                // are joined. A character cut short at the value's end fails in the conversion.
                std::string pairs;
                std::size_t i = 0;
                while (i < value.size()) {
                    std::size_t n = 1;
                    unsigned char c = static_cast<unsigned char>(value[i]);
                    if (c >= 0xF0) n = 4;
                    else if (c >= 0xE0) n = 3;
                    else if (c >= 0xC0) n = 2;
                    if (!double_byte(value.substr(i, n), &scratch_, why)) return false;
                    pairs += scratch_;
                    i += n;
                }
                return pad(f, pairs, double_blank_, b, why);
            }
            default:
                return numeric::encode(f, zoned_, value, b, why);
        }
    }

private:
    // A text of ASCII characters that fits the field, in a single-byte code
    // set with a one-byte blank, written byte by byte; false (the field
    // left to the general path) for any other.
    bool plain_text(const Field& f, std::string_view value, uint8_t* b) {
        if (kind_ != ZEQ_KIND_SINGLE_BYTE || blank_.size() != 1 || value.size() > f.length)
            return false;
        // Cannot wrap, because the length was checked above, and each character that stays on this
        // path takes one byte. A text that is longer in UTF-8 bytes than the field may still fit
        // and is left to the general path.
        std::size_t fill = f.length - value.size();
        uint8_t* at = f.justified_right ? b + fill : b;
        uint8_t bad = 0;  // written over by the general path if set
        for (std::size_t i = 0; i < value.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(value[i]);
            at[i] = plain_byte_[c];
            bad |= plain_bad_[c];
        }
        // The field may already hold wrong bytes here. That does no harm: pad() writes the whole
        // field again, and if the general conversion fails the record is given up.
        if (bad != 0) return false;
        std::memset(f.justified_right ? b : b + value.size(), static_cast<unsigned char>(blank_[0]), fill);
        return true;
    }

    bool convert(std::string_view text, std::string* out, std::string* why) {
        if (kind_ != ZEQ_KIND_SINGLE_BYTE)
            return text_.convert(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out,
                                 why);
        // Single-byte: every character alone, remembered once converted.
        out->clear();
        std::size_t i = 0;
        while (i < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            // The length comes from the UTF-8 lead byte; a stray continuation byte counts as one
            // and then fails to convert. The next line keeps a character cut off at the value's
            // end from reading past it.
            std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (i + n > text.size()) n = text.size() - i;
            uint32_t key = 0;
            // Packs the character's bytes into one number as the key of the memory: "é", C3 A9,
            // becomes 0xC3A9. Four bytes fill the key, and as the lead byte tells the length, keys
            // of different lengths do not meet.
            for (std::size_t k = 0; k < n; ++k) key = (key << 8) | static_cast<unsigned char>(text[i + k]);
            int byte;
            if (c < 0x80 && ascii_[c] != kUnknown) {
                byte = ascii_[c];
            } else {
                // Failures are remembered too, as kUnmappable, so a character is put through the
                // library once for its answer, whichever it is.
                auto found = others_.find(key);
                if (found != others_.end()) {
                    byte = found->second;
                } else {
                    std::string one, w;
                    byte = text_.convert(reinterpret_cast<const uint8_t*>(text.data() + i), n, &one, &w) &&
                                   one.size() == 1
                               ? static_cast<unsigned char>(one[0])
                               : kUnmappable;
                    if (c < 0x80) ascii_[c] = byte;
                    else others_[key] = byte;
                }
            }
            if (byte == kUnmappable)
                return text_.convert(reinterpret_cast<const uint8_t*>(text.data() + i), n, out, why);
            *out += static_cast<char>(byte);
            i += n;
        }
        return true;
    }

    // Converts one character and insists on a single pair of bytes. The pair comes back bare, as
    // records store it in double-byte fields.
    bool double_byte(std::string_view character, std::string* out, std::string* why) {
        if (!text_.convert(reinterpret_cast<const uint8_t*>(character.data()), character.size(),
                           out, why))
            return false;
        // A stateful conversion wraps the pair as 0E, two bytes, 0F, four bytes in all. Those two
        // shift bytes belong to a text and not to the field, so the middle two are kept.
        if (kind_ == ZEQ_KIND_STATEFUL && out->size() == 4 && (*out)[0] == '\x0E' &&
            (*out)[3] == '\x0F') {
            *out = out->substr(1, 2);
            return true;
        }
        if ((kind_ == ZEQ_KIND_DOUBLE_BYTE || kind_ == ZEQ_KIND_MULTI_BYTE) && out->size() == 2)
            return true;
        *why = "'" + std::string(character) + "' is no double-byte character of " + code_set_;
        return false;
    }

    // Places the text at the left, or at the right for a JUSTIFIED field, and fills the rest with
    // blanks. Text that is too long is an error, not cut. The gap must be a whole number of
    // blanks: 6 bytes in a field of 10 take two double-byte blanks, while a gap of 3 would split
    // one and is refused.
    bool pad(const Field& f, const std::string& bytes, const std::string& blank, uint8_t* b,
             std::string* why) {
        if (bytes.size() > f.length || (f.length - bytes.size()) % blank.size() != 0) {
            *why = "its text takes " + std::to_string(bytes.size()) + " bytes, the field " +
                   std::to_string(f.length);
            return false;
        }
        std::size_t fill = f.length - bytes.size();
        uint8_t* text_at = f.justified_right ? b + fill : b;
        uint8_t* fill_at = f.justified_right ? b : b + bytes.size();
        std::memcpy(text_at, bytes.data(), bytes.size());
        for (std::size_t i = 0; i < fill; i += blank.size()) std::memcpy(fill_at + i, blank.data(), blank.size());
        return true;
    }

    // Both are negative so that they cannot be mistaken for a target byte, 0 to 255.
    static constexpr int kUnknown = -1, kUnmappable = -2;
    TextSide text_;
    std::string code_set_;
    int kind_ = 0;
    std::string blank_, double_blank_, scratch_;
    std::array<int, 128> ascii_ = [] {
        std::array<int, 128> a{};
        a.fill(kUnknown);
        return a;
    }();
    // Target bytes of characters beyond ASCII, by their packed UTF-8 bytes. It grows with the
    // number of different characters met, not with the size of the input.
    std::unordered_map<uint32_t, int> others_;
    // plain_text(): the byte of each ASCII character, and 1 for a byte that
    // is none or has no byte of its own.
    std::array<uint8_t, 256> plain_byte_{}, plain_bad_{};
    numeric::ZonedBytes zoned_;
};

// Buffered output: a system call per megabyte, not per record. Lines are
// written in place: room() gives the space, commit() takes what was written.
class Writer {
public:
    explicit Writer(std::FILE* f) : f_(f), data_(new char[kSize]), capacity_(kSize) {}

    // Room for n more bytes; nullptr when writing out what was there failed.
    char* room(std::size_t n) {
        // The pointer handed out is good until the next call that asks for room, since the buffer
        // may then be emptied or replaced. The old buffer can be dropped without copying because
        // flush() has just written its contents.
        if (capacity_ - length_ < n) {
            if (!flush()) return nullptr;
            if (capacity_ < n) {
                data_.reset(new char[n]);
                capacity_ = n;
            }
        }
        return data_.get() + length_;
    }
    // Takes the end of what was written, not a count. Bytes placed after room() but without a
    // commit do not exist for the output, which lets a caller give up a line or record halfway.
    void commit(const char* end) { length_ = static_cast<std::size_t>(end - data_.get()); }
    bool append(const void* p, std::size_t n) {
        char* at = room(n);
        if (at == nullptr) return false;
        std::memcpy(at, p, n);
        length_ += n;
        return true;
    }
    bool append(std::string_view s) { return append(s.data(), s.size()); }
    bool flush() {
        if (length_ != 0 && std::fwrite(data_.get(), 1, length_, f_) != length_) {
            error_ = errno;
            return false;
        }
        length_ = 0;
        return true;
    }
    int error() const { return error_; }

private:
    static constexpr std::size_t kSize = 1 << 20;
    std::FILE* f_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_, length_ = 0;
    int error_ = 0;
};

// Reads a file in large blocks and hands out runs of bytes.
class Reader {
public:
    explicit Reader(std::FILE* f) : f_(f) {}
    // Makes `n` bytes available at data() (fewer at the end); how many.
    std::size_t want(std::size_t n) {
        // Reads more only when the buffer holds too little. Unused bytes move to the front first,
        // so pointers taken from data() before this call no longer point at the same bytes and
        // must be fetched again.
        if (end_ - at_ < n && !ended_) {
            if (end_ > at_) std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
            end_ -= at_;
            // The bytes dropped from the front go into the base, so that offset(), base plus
            // position, still names the same place in the file after the move.
            base_ += at_;
            at_ = 0;
            if (buffer_.size() < std::max<std::size_t>(n, kSize)) buffer_.resize(std::max<std::size_t>(n, kSize));
            // A pipe may deliver less than was asked for, so one short read is not the end; a read
            // of nothing is. A read error ends the loop in the same way and is told apart by
            // failed(), which the caller checks after its records.
            while (end_ < n && !ended_) {
                std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, f_);
                end_ += got;
                if (got == 0) {
                    ended_ = true;
                    failed_ = std::ferror(f_) != 0;
                }
            }
        }
        return std::min(n, end_ - at_);
    }
    const uint8_t* data() const { return buffer_.data() + at_; }
    void skip(std::size_t n) { at_ += n; }
    uint64_t offset() const { return base_ + at_; }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kSize = 1 << 20;
    std::FILE* f_;
    std::vector<uint8_t> buffer_;
    std::size_t at_ = 0, end_ = 0;
    uint64_t base_ = 0;
    bool ended_ = false, failed_ = false;
};

// Quotes only where it must and doubles inner quotes: the value 5" becomes "5""" in the line. A
// value without special characters is appended unchanged.
void csv_value(std::string* out, std::string_view v) {
    if (!csv_special(v)) {
        out->append(v);
        return;
    }
    *out += '"';
    for (char c : v) {
        if (c == '"') *out += '"';
        *out += c;
    }
    *out += '"';
}

void json_string(std::string* out, std::string_view v) {
    *out += '"';
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += c;
        } else if (c == '\n') *out += "\\n";
        else if (c == '\r') *out += "\\r";
        else if (c == '\t') *out += "\\t";
        else if (u < 0x20) {
            char t[8];
            std::snprintf(t, sizeof t, "\\u%04X", u);
            *out += t;
        } else *out += c;
    }
    *out += '"';
}

using words::bytes_equal;
using words::kOnes;
using words::load8;

// Whether a plain text of one-byte characters holds one that CSV must quote
// (, " CR LF) or, for JSON, one that must be escaped (" \\ and controls).
bool needs_quoting(const char* p, std::size_t n, bool json) {
    // Tests eight bytes in one word; a result other than zero means at least one hit, and callers
    // look at nothing finer. For JSON, subtracting 0x20 from each byte sets the high bit of those
    // below it, which holds because the text is known to be ASCII here.
    auto any = [&](uint64_t x) {
        if (json)  // bytes below 0x20 (all are below 0x80 here)
            return ((x - 0x20 * kOnes) & ~x & words::kHighs) | bytes_equal(x, '"') |
                   bytes_equal(x, '\\');
        return bytes_equal(x, ',') | bytes_equal(x, '"') | bytes_equal(x, '\n') |
               bytes_equal(x, '\r');
    };
    // Shared by the three loops: 16 bytes at a time where available, then 8, then the rest. Of 45
    // bytes the first takes 32, the second 8 and the tail 5.
    std::size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time where the processor has SSE2 (every x86-64 one).
    const __m128i a = _mm_set1_epi8(json ? '"' : ','), b = _mm_set1_epi8(json ? '\\' : '"');
    const __m128i c = _mm_set1_epi8('\n'), d = _mm_set1_epi8('\r'), controls = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b));
        // JSON: a control is a byte whose minimum with 0x1F is itself (all are below 0x80).
        hit = _mm_or_si128(hit, json ? _mm_cmpeq_epi8(_mm_min_epu8(x, controls), x)
                                     : _mm_or_si128(_mm_cmpeq_epi8(x, c), _mm_cmpeq_epi8(x, d)));
        if (_mm_movemask_epi8(hit) != 0) return true;
    }
#endif
    for (; i + 8 <= n; i += 8)
        if (any(load8(p + i)) != 0) return true;
    if (i < n) {
        // The unused places are filled with a harmless letter; zeros would count as controls and
        // send each JSON text with such a tail to the slow path.
        char tail[8] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'};  // 'A' needs neither
        std::memcpy(tail, p + i, n - i);
        if (any(load8(tail)) != 0) return true;
    }
    return false;
}

// Writes records as lines. Record numbers and the count of emptied fields run on over all the
// inputs, while offsets in messages are those of the input at hand. FILLER items get no column.
class ToText {
public:
    ToText(const Options& o, const copybook::Layout& layout, FieldReader* reader, Writer* out)
        : o_(o), layout_(layout), reader_(reader), out_(out) {
        for (const Field& f : layout.fields)
            if (!f.filler) columns_.push_back(&f);
    }

    // Written once, before the first input, so several inputs become one CSV table. JSON lines
    // name the fields in each object and need none.
    bool header() {
        if (o_.jsonl) return true;
        std::string b;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i) b += ',';
            csv_value(&b, columns_[i]->name);
        }
        b += '\n';
        return out_->append(b) || write_failed();
    }

    // A read error looks like the end of the file to the record loops, so a loop that ended well
    // is checked once more here. Otherwise an input that broke off between two records would pass
    // as complete.
    bool convert(std::FILE* f, const std::string& name) {
        Reader in(f);
        name_ = name;
        bool ok = o_.variable ? variable(&in) : fixed(&in);
        if (ok && in.failed()) {
            std::fprintf(stderr, "zeqiconv: %s: cannot read\n", name.c_str());
            return false;
        }
        return ok;
    }

    uint64_t emptied() const { return emptied_; }

private:
    bool fixed(Reader* in) {
        std::size_t length = o_.record_length != 0 ? o_.record_length : layout_.length;
        if (length < layout_.length) {
            std::fprintf(stderr, "zeqiconv: --record-length %zu is shorter than the layout's %zu bytes\n",
                         length, layout_.length);
            return false;
        }
        // As many whole records as fit in 64 KiB, and at least one: records of 80 bytes go 819 at
        // a time (65,520 bytes), and a record longer than the limit goes alone.
        const std::size_t batch = std::max<std::size_t>(1, kBatchBytes / length);
        for (;;) {
            std::size_t got = in->want(length * batch);
            if (got == 0) return true;
            // Reached only with a tail shorter than a record. Of 170 bytes in records of 80, the
            // first round converts two, and the second finds 10 bytes at offset 160 and reports
            // the end inside record 3.
            if (got < length) {
                std::fprintf(stderr,
                             "zeqiconv: %s: byte offset %llu: the file ends inside record %llu "
                             "(%zu of %zu bytes)\n",
                             name_.c_str(), static_cast<unsigned long long>(in->offset()),
                             static_cast<unsigned long long>(record_ + 1), got, length);
                return false;
            }
            std::size_t count = got / length;
            if (!records(in->data(), count, length, in->offset())) return false;
            in->skip(count * length);
        }
    }

    // Reads records behind 4-byte descriptor words: a big-endian length that counts the word
    // itself, then two bytes that must be zero. 00 54 00 00 announces 84 bytes, that is, 80 bytes
    // of data. With blocks, a block word of the same shape stands before each group of records.
    bool variable(Reader* in) {
        uint64_t block_end = 0;
        for (;;) {
            // block_end starts at 0, so the first word of an input is read as a block descriptor.
            // Later the same test is met when the last record of a block has been passed exactly.
            if (o_.block_descriptors && in->offset() >= block_end) {
                std::size_t got = in->want(4);
                if (got == 0) return true;
                const uint8_t* d = in->data();
                std::size_t length = got == 4 ? (std::size_t{d[0]} << 8 | d[1]) : 0;
                // The smallest block holds its own word and the word of one empty record, 8 bytes.
                // A length from fewer than four bytes is taken as 0, so the descriptor is refused
                // without reading missing bytes.
                if (got < 4 || d[2] != 0 || d[3] != 0 || length < 8) {
                    return bad_descriptor(in->offset(), "block descriptor word", d, got);
                }
                block_end = in->offset() + length;
                in->skip(4);
                continue;
            }
            std::size_t got = in->want(4);
            if (got == 0) return true;
            const uint8_t* d = in->data();
            std::size_t length = got == 4 ? (std::size_t{d[0]} << 8 | d[1]) : 0;
            // A record counts its own word, hence at least 4, and must end within its block;
            // otherwise the next block descriptor would be looked for at a wrong place.
            if (got < 4 || d[2] != 0 || d[3] != 0 || length < 4 ||
                (o_.block_descriptors && in->offset() + length > block_end))
                return bad_descriptor(in->offset(), "record descriptor word", d, got);
            // Kept before the next want(), which may move the buffer: d is not used after it, and
            // the data pointer is fetched again for the record.
            uint64_t start = in->offset();
            if (in->want(length) < length) {
                std::fprintf(stderr, "zeqiconv: %s: byte offset %llu: the file ends inside record %llu\n",
                             name_.c_str(), static_cast<unsigned long long>(start),
                             static_cast<unsigned long long>(record_ + 1));
                return false;
            }
            // Only a record that is too short is refused. The bytes of a longer one past the
            // layout are not read, and the skip below passes over them by the descriptor's length.
            if (length - 4 < layout_.length) {
                std::fprintf(stderr,
                             "zeqiconv: %s: byte offset %llu: record %llu holds %zu bytes, the "
                             "layout %zu\n",
                             name_.c_str(), static_cast<unsigned long long>(start),
                             static_cast<unsigned long long>(record_ + 1), length - 4,
                             layout_.length);
                return false;
            }
            if (!record(in->data() + 4, start + 4)) return false;
            in->skip(length);
        }
    }

    // The records of a batch: their text fields converted in one call of
    // the library when the code set allows it, the lines written in place.
    // A batch whose text is not plain (a byte that gives more than one byte
    // of UTF-8 or none, a character that must be quoted or escaped) and a
    // record with a number the fast decoding does not take go through
    // record(), which writes the same lines and gives every reason.
    bool records(const uint8_t* r, std::size_t count, std::size_t length, uint64_t offset) {
        // Planned at the first batch and kept for later inputs, since it depends on the layout and
        // the code set alone.
        if (!planned_) plan();
        bool plain = batched_;
        if (plain && gathered_ != 0) {
            // The text of record i begins at i * gathered_ in the gathered bytes. If the
            // conversion gives one byte for each, it begins at the same place in the UTF-8, which
            // is how fast_record() finds its values.
            std::size_t n = gathered_ * count;
            if (gather_.size() < n) {
                gather_.resize(n);
                // Three UTF-8 bytes for each source byte, and 64 more so that the block copies in
                // fast_record() may read past the last value. Both buffers grow together and are
                // kept for later batches.
                utf8_.reset(new char[3 * n + 64]);
            }
            uint8_t* g = gather_.data();
            for (std::size_t i = 0; i < count; ++i)
                for (const Run& run : runs_) {
                    std::memcpy(g, r + i * length + run.offset, run.length);
                    g += run.length;
                }
            std::size_t written = 0;
            // A character takes at least one byte of UTF-8, so as many bytes out as in means that
            // each took exactly one and the text is ASCII. needs_quoting() relies on that and must
            // come after this test. One exception in the batch sends all its records to record().
            plain = reader_->convert_run(gather_.data(), n, utf8_.get(), 3 * n + 64, &written) &&
                    written == n && !needs_quoting(utf8_.get(), n, o_.jsonl);
        }
        for (std::size_t i = 0; i < count; ++i) {
            const uint8_t* rec = r + i * length;
            // A refusal falls back for this record alone. Nothing was committed and record_ was
            // not advanced, so record() starts the line afresh and counts it once.
            if (plain && fast_record(rec, utf8_.get() + i * gathered_)) continue;
            if (!record(rec, offset + i * length)) return false;
        }
        return true;
    }

    // Writes one record's line from its converted text; false (nothing
    // written) when a number is left to record().
    bool fast_record(const uint8_t* rec, const char* text) {
        // One request covers the longest line the plan allows, including what the block copies
        // write past their end, so nothing below checks for room.
        char* o = out_->room(line_bound_);
        if (o == nullptr) return write_failed();
        const numeric::ZonedBytes& zoned = reader_->zoned();
        for (const Column& c : plan_) {
            // Copies in blocks and may touch bytes beyond the given length; the next piece of the
            // line overwrites them, and the pointer moves by the true length only.
            words::copy_short(o, c.prefix.data(), c.prefix.size());
            o += c.prefix.size();
            if (c.text) {
                const char* v = text + c.gathered;
                std::size_t n = c.field->length;
                if (o_.trim != Options::Trim::None) {
                    while (n > 0 && v[n - 1] == ' ') --n;
                    if (o_.trim == Options::Trim::Both)
                        while (n > 0 && *v == ' ') ++v, --n;
                }
                words::copy_short(o, v, n);
                o += n;
            } else {
                // A null result means a number that the fast decoding does not take. The line
                // built so far is dropped by not committing it, and record() decodes the field
                // again, with a reason if it is bad.
                o = numeric::decode_fast(*c.field, zoned, rec + c.field->offset, o);
                if (o == nullptr) return false;
            }
            if (o_.jsonl) *o++ = '"';
        }
        if (o_.jsonl) *o++ = '}';
        *o++ = '\n';
        out_->commit(o);
        ++record_;
        return true;
    }

    // The batch path's plan: the columns with what stands before each
    // value, and the runs of text bytes gathered from each record.
    void plan() {
        planned_ = true;
        batched_ = reader_->single_byte();
        // The 2 is for the closing brace and the line feed; the slack covers the last block copy
        // of the line.
        line_bound_ = 2 + words::kCopySlack;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Field* f = columns_[i];
            Column c;
            c.field = f;
            c.text = f->type == FieldType::Text;
            // One double-byte field turns off batching for the layout, because fast_record() knows
            // only text and numbers.
            if (f->type == FieldType::DoubleByte) batched_ = false;
            if (o_.jsonl) {
                c.prefix = i == 0 ? "{" : ",";
                json_string(&c.prefix, f->name);
                // The opening quote belongs to the prefix and the closing one is added after the
                // value. Numbers are written as JSON strings too, so a reader of the line keeps
                // their exact digits and scale.
                c.prefix += ":\"";
            } else if (i > 0) {
                c.prefix = ",";
            }
            if (c.text) {
                c.gathered = gathered_;
                gathered_ += f->length;
                // Neighbouring text fields are copied as one run: fields at 0 (10 bytes) and 10 (5
                // bytes) become one run of 15. A number or a FILLER between them starts a new one.
                // The gathered order stays that of the columns, on which each column's place in
                // the gathered text depends.
                if (!runs_.empty() && runs_.back().offset + runs_.back().length == f->offset)
                    runs_.back().length += f->length;
                else
                    runs_.push_back({f->offset, f->length});
            }
            // The 1 is the closing quote of JSON; for CSV it is spare. Text counts one byte a
            // character, as the batch path takes no others.
            line_bound_ += c.prefix.size() + 1 +
                           (c.text ? f->length : numeric::max_text_length(*f));
            c.prefix.reserve(c.prefix.size() + words::kCopySlack);  // read in blocks
            plan_.push_back(std::move(c));
        }
    }

    bool bad_descriptor(uint64_t offset, const char* what, const uint8_t* d, std::size_t got) {
        std::fprintf(stderr, "zeqiconv: %s: byte offset %llu: no %s (bytes %s)\n", name_.c_str(),
                     static_cast<unsigned long long>(offset), what, hex(d, got).c_str());
        return false;
    }

    // One record, field by field through FieldReader: any record, with
    // every reason for a field that does not hold what the layout says.
    bool record(const uint8_t* r, uint64_t offset) {
        // Counted before the fields are read, so messages here use the number as it stands, while
        // those about a record that was not reached add 1.
        ++record_;
        std::string& b = line_;
        b.clear();
        const std::size_t start = 0;
        if (o_.jsonl) b += '{';
        bool first = true;
        for (const Field* f : columns_) {
            if (!first) b += ',';
            first = false;
            if (o_.jsonl) {
                json_string(&b, f->name);
                b += ':';
            }
            // Straight into the output; quoted or escaped afterwards where it must be.
            if (o_.jsonl) b += '"';
            std::size_t at = b.size();
            std::string why;
            uint8_t special = 0;
            if (!reader_->read(*f, r + f->offset, o_.trim, &b, &special, &why)) {
                // Takes back what the failed field left, and in JSON also its opening quote, so
                // that null can stand bare or the CSV value is empty.
                b.resize(o_.jsonl ? at - 1 : at);
                // When stopping, the line is never handed to the Writer, so a record with a bad
                // field leaves no partial line in the output. Otherwise the field is counted, and
                // the total is reported at the end of the run.
                if (!o_.empty_bad_fields) {
                    b.resize(start);
                    std::fprintf(stderr, "zeqiconv: %s: record %llu, field %s, byte offset %llu: %s\n",
                                 name_.c_str(), static_cast<unsigned long long>(record_),
                                 f->name.c_str(),
                                 static_cast<unsigned long long>(offset + f->offset), why.c_str());
                    return false;
                }
                ++emptied_;
                if (o_.jsonl) b += "null";
                continue;
            }
            std::string_view v(b.data() + at, b.size() - at);
            if (o_.jsonl) {
                if ((special & 2) != 0) {
                    // The value is copied out first because v looks into the very string that is
                    // cut and written again. The cut goes to at - 1, since json_string() brings
                    // its own opening quote; CSV has none standing and cuts at the value.
                    value_.assign(v);
                    b.resize(at - 1);
                    json_string(&b, value_);
                } else {
                    b += '"';
                }
            } else if ((special & 1) != 0) {
                value_.assign(v);
                b.resize(at);
                csv_value(&b, value_);
            }
        }
        b += o_.jsonl ? "}\n" : "\n";
        return out_->append(b) || write_failed();
    }

    bool write_failed() {
        std::fprintf(stderr, "zeqiconv: cannot write: %s\n", std::strerror(out_->error()));
        return false;
    }

    const Options& o_;
    const copybook::Layout& layout_;
    FieldReader* reader_;
    Writer* out_;
    std::vector<const Field*> columns_;
    std::string name_, value_, line_;
    uint64_t record_ = 0, emptied_ = 0;

    // The batch path (records()).
    static constexpr std::size_t kBatchBytes = 1 << 16;  // of records a batch
    // A column as the batch path writes it. The prefix holds what is the same in each line: the
    // comma and, for JSON, the name and the opening quote.
    struct Column {
        const Field* field = nullptr;
        bool text = false;
        std::size_t gathered = 0;  // a text field's place in its record's gathered text
        std::string prefix;        // what stands before the value
    };
    // A stretch of text bytes within a record, by offset and length.
    struct Run {
        std::size_t offset, length;
    };
    bool planned_ = false, batched_ = false;
    std::vector<Column> plan_;
    std::vector<Run> runs_;
    std::size_t gathered_ = 0;  // text bytes of a record
    std::size_t line_bound_ = 0;
    std::vector<uint8_t> gather_;
    std::unique_ptr<char[]> utf8_;
};

// One row of CSV or one JSON object: values by column.
class TextRows {
public:
    TextRows(const Options& o, std::FILE* f, const std::vector<const Field*>& columns)
        : o_(o), in_(f), columns_(columns) {}

    // Next row into values (in column order, valid until the next call);
    // false at the end or on error (*error set).
    bool next(std::vector<std::string_view>* values, std::string* error) {
        error->clear();
        // The values are views into storage this object uses again: its buffer, row_ or
        // json_values_. The caller must be done with one row before asking for the next.
        values->resize(columns_.size());
        if (o_.jsonl) {
            if (!next_json(&json_values_, error)) return false;
            for (std::size_t c = 0; c < columns_.size(); ++c) (*values)[c] = json_values_[c];
            return true;
        }
        // The header goes through csv_row(), which copies it, and its names must match the
        // layout's columns exactly: none unknown, none twice, none missing. The columns may stand
        // in another order.
        if (!header_read_) {
            header_read_ = true;
            std::size_t count = 0;
            if (!csv_row(&count, error)) {
                if (error->empty()) *error = "no header line";
                return false;
            }
            // Copied, because row_ is used again for later lines.
            std::vector<std::string> header(row_.begin(), row_.begin() + count);
            order_.assign(columns_.size(), SIZE_MAX);
            for (std::size_t i = 0; i < header.size(); ++i) {
                std::size_t c = column_of(header[i]);
                if (c == SIZE_MAX) {
                    *error = "the header names '" + header[i] + "', which is no field of the layout";
                    return false;
                }
                if (order_[c] != SIZE_MAX) {
                    *error = "the header names " + header[i] + " twice";
                    return false;
                }
                // Maps a layout column to its place in the file. With columns A, B, C and the
                // header C,A,B, order_ becomes 1, 2, 0, and the values of each line are picked by
                // it.
                order_[c] = i;
            }
            for (std::size_t c = 0; c < columns_.size(); ++c)
                if (order_[c] == SIZE_MAX) {
                    *error = "the header lacks the field " + columns_[c]->name;
                    return false;
                }
        }
        std::size_t count = 0;
        int plain = plain_row(&count);
        if (plain < 0) return false;
        if (plain == 0) {
            if (!csv_row(&count, error)) return false;
            if (views_.size() < count) views_.resize(count);
            for (std::size_t i = 0; i < count; ++i) views_[i] = row_[i];
        }
        // Checked before the values are picked, as order_ holds places up to its own size and a
        // shorter line has none there.
        if (count != order_.size()) {
            *error = "the line has " + std::to_string(count) + " values, the header " +
                     std::to_string(order_.size());
            return false;
        }
        for (std::size_t c = 0; c < columns_.size(); ++c) (*values)[c] = views_[order_[c]];
        return true;
    }

    uint64_t line() const { return row_line_; }

private:
    std::size_t column_of(const std::string& name) const {
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (columns_[c]->name == name) return c;
        return SIZE_MAX;
    }

    int get() {
        if (at_ == end_ && !refill()) return EOF;
        return static_cast<unsigned char>(buffer_[at_++]);
    }

    bool refill() {
        end_ = std::fread(buffer_.get(), 1, kBuffer, in_);
        at_ = 0;
        return end_ != 0;
    }

    // The next line as views into the buffer when it is whole there and
    // holds no quote (most lines): 1 then, with the values in views_ and
    // their count in *count; 0 for a line left to csv_row(); -1 at the end.
    int plain_row(std::size_t* count) {
        if (at_ == end_ && (ended_ || !refill())) {
            ended_ = true;
            return -1;
        }
        const char* line = buffer_.get() + at_;
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', end_ - at_));
        if (nl == nullptr && !ended_) {
            // The line goes on past the buffer: the rest moved to its start and more read.
            std::memmove(buffer_.get(), line, end_ - at_);
            end_ -= at_;
            at_ = 0;
            std::size_t got = std::fread(buffer_.get() + end_, 1, kBuffer - end_, in_);
            if (got == 0) ended_ = true;
            line = buffer_.get();
            nl = static_cast<const char*>(std::memchr(line + end_, '\n', got));
            end_ += got;
        }
        if (nl == nullptr && !ended_) return 0;  // longer than the buffer
        const char* stop = nl != nullptr ? nl : buffer_.get() + end_;
        // A quote may hide commas and line ends, so the line is left to csv_row(). The position
        // still stands at the line's beginning, and the line is not counted yet, so csv_row()
        // reads and counts it whole.
        if (std::memchr(line, '"', static_cast<std::size_t>(stop - line)) != nullptr) return 0;
        ++line_;
        row_line_ = line_;
        // The commas eight bytes at a time (the buffer has room to read past the line).
        std::size_t n = 0;
        const char* v = line;
        // Finds commas a word at a time. In the last word the bytes from the line's end on are
        // masked off; otherwise commas of the next line in the buffer would count for this one.
        for (const char* p = line; p < stop; p += 8) {
            uint64_t commas = bytes_equal(load8(p), ',');
            if (stop - p < 8) commas &= words::first_bytes(static_cast<std::size_t>(stop - p));
            while (commas != 0) {
                // Relies on a mark in each matching byte with the first byte lowest: the count of
                // zero bits divided by 8 is the comma's place in the word. Clearing the lowest set
                // bit then moves on to the next comma.
                const char* comma = p + std::countr_zero(commas) / 8;
                if (views_.size() <= n) views_.resize(2 * n + 16);
                views_[n++] = std::string_view(v, static_cast<std::size_t>(comma - v));
                v = comma + 1;
                commas &= commas - 1;
            }
        }
        if (views_.size() <= n) views_.resize(n + 1);
        // What follows the last comma is a value even when it is empty: "12,,AB," gives four
        // values, 12, nothing, AB and nothing. An empty line gives one empty value.
        views_[n++] = std::string_view(v, static_cast<std::size_t>(stop - v));
        // The CR of a CR LF line end.
        std::string_view& last = views_[n - 1];
        if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
        at_ = static_cast<std::size_t>(stop - buffer_.get()) + (nl != nullptr ? 1 : 0);
        *count = n;
        return 1;
    }

    // Appends the run of characters that end no value and need no quote.
    void take_plain(std::string* value) {
        // Copies up to the next comma, quote, CR or LF and leaves that character unread for
        // csv_row() to judge. It goes on over refills of the buffer, so a value may span them.
        for (;;) {
            if (at_ == end_ && !refill()) return;
            std::size_t p = at_;
            while (p < end_ && buffer_[p] != ',' && buffer_[p] != '\n' && buffer_[p] != '"' &&
                   buffer_[p] != '\r')
                ++p;
            value->append(buffer_.get() + at_, p - at_);
            bool stopped = p < end_;
            at_ = p;
            if (stopped) return;
        }
    }

    // The values of the next line into row_[0..*count); strings reused.
    bool csv_row(std::size_t* count, std::string* error) {
        *count = 0;
        // The end of the input before the first character is no error: false is returned with
        // *error empty, and callers tell the end from a failure by that.
        int c = get();
        if (c == EOF) return false;
        ++line_;
        // Messages name the line on which the row begins, while line_ goes on counting line feeds
        // inside quoted values.
        row_line_ = line_;
        auto value = [&]() -> std::string& {
            if (row_.size() <= *count) row_.emplace_back();
            return row_[*count];
        };
        value().clear();
        bool quoted = false, was_quoted = false;
        for (;;) {
            // Fetched anew each time round, because adding a string to row_ may move the others.
            std::string& v = value();
            if (quoted) {
                if (c == EOF) {
                    *error = "a quoted value without its closing quote";
                    return false;
                }
                if (c == '"') {
                    // A quote inside a quoted value needs the next character: a second quote
                    // stands for one, so "a""b" reads as a"b. Anything else ends the quoting, and
                    // that character is then judged again as unquoted, without reading another.
                    int d = get();
                    if (d == '"') v += '"';
                    else {
                        quoted = false;
                        c = d;
                        continue;
                    }
                } else {
                    if (c == '\n') ++line_;
                    v += static_cast<char>(c);
                }
            } else if (c == '"' && v.empty() && !was_quoted) {
                // A quote opens quoting only as a value's first character. Later in an unquoted
                // value it is an ordinary character, so 5" pipe is kept as it stands.
                quoted = was_quoted = true;
            } else if (c == ',') {
                ++*count;
                value().clear();
                was_quoted = false;
            } else if (c == '\n' || c == EOF) {
                // Drops the CR of a CR LF line end. After a quoted value the CR was already passed
                // over, and one that stands inside the quotes belongs to the value and stays.
                if (!v.empty() && v.back() == '\r' && !was_quoted) v.pop_back();
                ++*count;
                return true;
            } else if (c == '\r' && was_quoted) {
                // CR before the LF after a quoted value.
            } else {
                if (was_quoted) {
                    *error = "characters after a quoted value";
                    return false;
                }
                v += static_cast<char>(c);
                take_plain(&v);
            }
            c = get();
        }
    }

    // Reads one object per line, not JSON in general: flat, with strings or plain numbers as
    // values. Keys may come in any order, but each field of the layout must stand exactly once.
    // Blank lines are skipped but counted.
    bool next_json(std::vector<std::string>* values, std::string* error) {
        std::string l;
        for (;;) {
            l.clear();
            int c;
            while ((c = get()) != EOF && c != '\n') l += static_cast<char>(c);
            if (c == EOF && l.empty()) return false;
            ++line_;
            row_line_ = line_;
            if (l.find_first_not_of(" \t\r") != std::string::npos) break;
            if (c == EOF) return false;
        }
        values->assign(columns_.size(), std::string());
        std::vector<bool> seen(columns_.size());
        std::size_t i = 0;
        auto ws = [&] {
            while (i < l.size() && (l[i] == ' ' || l[i] == '\t' || l[i] == '\r')) ++i;
        };
        auto fail = [&](const std::string& what) {
            *error = what;
            return false;
        };
        ws();
        if (i >= l.size() || l[i] != '{') return fail("no JSON object");
        ++i;
        ws();
        if (i < l.size() && l[i] == '}') {
            ++i;
        } else {
            for (;;) {
                ws();
                std::string key, value;
                if (!json_text(l, &i, &key)) return fail("a key that is no JSON string");
                ws();
                if (i >= l.size() || l[i] != ':') return fail("no ':' after a key");
                ++i;
                ws();
                if (i < l.size() && l[i] == '"') {
                    if (!json_text(l, &i, &value)) return fail("a malformed JSON string");
                } else {
                    // A bare number is kept as its characters, so no digit is lost by way of a
                    // floating-point value, and numeric::encode judges it. An exponent, true,
                    // false, null or a nested value is refused.
                    std::size_t s = i;
                    while (i < l.size() && (std::isdigit(static_cast<unsigned char>(l[i])) ||
                                            l[i] == '-' || l[i] == '+' || l[i] == '.'))
                        ++i;
                    if (s == i) return fail("the value of " + key + " is no string or number");
                    value = l.substr(s, i - s);
                }
                std::size_t c = column_of(key);
                if (c == SIZE_MAX) return fail("'" + key + "' is no field of the layout");
                if (seen[c]) return fail(key + " stands twice");
                seen[c] = true;
                (*values)[c] = std::move(value);
                ws();
                if (i < l.size() && l[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < l.size() && l[i] == '}') {
                    ++i;
                    break;
                }
                return fail("no ',' or '}' after a value");
            }
        }
        ws();
        if (i != l.size()) return fail("characters after the object");
        // A field that is left out is an error and not a blank, so a misspelt or dropped key
        // cannot quietly empty it in the record.
        for (std::size_t c = 0; c < columns_.size(); ++c)
            if (!seen[c]) return fail("the object lacks the field " + columns_[c]->name);
        return true;
    }

    // Spreads the code point over one to four bytes, six bits in each continuation byte: U+00E9
    // becomes C3 A9 and U+3000 becomes E3 80 80. json_text() has already refused single
    // surrogates, which have no UTF-8 form.
    static void put_utf8(std::string* out, uint32_t cp) {
        if (cp < 0x80) *out += static_cast<char>(cp);
        else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Needs exactly four hexadecimal digits, in either case, from the given place. The bound is
    // checked first, so an escape cut off by the line's end is refused.
    static bool hex4(const std::string& l, std::size_t at, uint32_t* v) {
        if (at + 4 > l.size()) return false;
        *v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            char c = l[k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            *v = *v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    // Reads a string from its opening quote and leaves *i after the closing one. False means no
    // quote there, a bad escape or no closing quote; out may then hold a part of the text.
    static bool json_text(const std::string& l, std::size_t* i, std::string* out) {
        if (*i >= l.size() || l[*i] != '"') return false;
        ++*i;
        while (*i < l.size()) {
            char c = l[(*i)++];
            if (c == '"') return true;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (*i >= l.size()) return false;
            char e = l[(*i)++];
            switch (e) {
                case '"': case '\\': case '/': *out += e; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'u': {
                    uint32_t v;
                    if (!hex4(l, *i, &v)) return false;
                    *i += 4;
                    // Characters past U+FFFF come as two escapes, a high and a low surrogate,
                    // which are joined here. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. A half without its partner is refused.
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        uint32_t w;
                        if (*i + 6 > l.size() || l[*i] != '\\' || l[*i + 1] != 'u' ||
                            !hex4(l, *i + 2, &w) || w < 0xDC00 || w > 0xDFFF)
                            return false;
                        *i += 6;
                        v = 0x10000 + ((v - 0xD800) << 10) + (w - 0xDC00);
                    } else if (v >= 0xDC00 && v <= 0xDFFF) {
                        return false;
                    }
                    put_utf8(out, v);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    const Options& o_;
    std::FILE* in_;
    const std::vector<const Field*>& columns_;
    static constexpr std::size_t kBuffer = 1 << 20;
    std::unique_ptr<char[]> buffer_{new char[kBuffer + words::kCopySlack]()};  // read past a line in words
    std::size_t at_ = 0, end_ = 0;
    bool ended_ = false;  // plain_row() met the end of the input
    std::vector<std::string_view> views_;
    std::vector<std::string> json_values_;
    uint64_t line_ = 0, row_line_ = 0;
    bool header_read_ = false;
    std::vector<std::size_t> order_;
    std::vector<std::string> row_;
};

// Builds records from rows. A blank record is made once and copied for each row, so the bytes no
// column covers, such as FILLER and those past the layout, have defined contents.
class FromText {
public:
    FromText(const Options& o, const copybook::Layout& layout, FieldWriter* writer, Writer* out)
        : o_(o), layout_(layout), writer_(writer), out_(out) {
        for (const Field& f : layout.fields)
            if (!f.filler) columns_.push_back(&f);
        length_ = o.record_length != 0 ? o.record_length : layout.length;
        // A record starts as blanks; FILLER numbers are written as zeros.
        blank_record_.resize(length_);
        const std::string& blank = writer->blank();
        if (blank.empty()) return;  // not opened: records are read, not written
        for (std::size_t i = 0; i + blank.size() <= length_; i += blank.size())
            std::memcpy(blank_record_.data() + i, blank.data(), blank.size());
        for (const Field& f : layout.fields)
            if (f.filler && f.type != FieldType::Text && f.type != FieldType::DoubleByte) {
                std::string why;
                writer->write(f, "0", blank_record_.data() + f.offset, &why);
            }
    }

    bool convert(std::FILE* f, const std::string& name) {
        // Must come before the first record: the fields are written at their layout offsets and
        // would otherwise run past a buffer of length_ bytes.
        if (length_ < layout_.length) {
            std::fprintf(stderr, "zeqiconv: --record-length %zu is shorter than the layout's %zu bytes\n",
                         length_, layout_.length);
            return false;
        }
        TextRows rows(o_, f, columns_);
        std::vector<std::string_view> values;
        std::string error, why;
        std::vector<uint8_t> record(length_);
        while (rows.next(&values, &error)) {
            // A fixed record is built in the output; a variable one beside it.
            uint8_t* r = record.data();
            if (!o_.variable) {
                r = reinterpret_cast<uint8_t*>(out_->room(length_));
                if (r == nullptr) return emit_failed();
            }
            // The blanks go in before the fields, which then write over their own places; the
            // other order would wipe them out.
            std::memcpy(r, blank_record_.data(), length_);
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                // Returning here leaves the record uncommitted in the output buffer, so the output
                // ends with the last whole record.
                if (!writer_->write(*columns_[c], values[c], r + columns_[c]->offset, &why)) {
                    std::fprintf(stderr, "zeqiconv: %s: line %llu, field %s: %s\n", name.c_str(),
                                 static_cast<unsigned long long>(rows.line()),
                                 columns_[c]->name.c_str(), why.c_str());
                    return false;
                }
            }
            if (!o_.variable) out_->commit(reinterpret_cast<char*>(r) + length_);
            else if (!emit(r, length_)) return false;
        }
        // next() returns false both at the end and on a failure; a text in error marks the
        // failure.
        if (!error.empty()) {
            std::fprintf(stderr, "zeqiconv: %s: line %llu: %s\n", name.c_str(),
                         static_cast<unsigned long long>(rows.line()), error.c_str());
            return false;
        }
        return true;
    }

    // Writes the last block, which emit() holds back until a record no longer fits. It belongs
    // after the last input and not after each, as a block may take records from two inputs.
    bool finish() { return block_.empty() || flush_block() || emit_failed(); }

private:
    bool emit(const uint8_t* record, std::size_t size) {
        bool written;
        if (!o_.variable) {
            written = out_->append(record, size);
        } else {
            std::size_t length = size + 4;
            // The limit counts the record's own word, so the data may be 32,752 bytes long. With
            // the block's word added, the longest record just fills a block of 32,760.
            if (length > 32756) {
                std::fprintf(stderr, "zeqiconv: a record of %zu bytes is longer than a variable record can be\n",
                             size);
                return false;
            }
            const char rdw[4] = {static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), 0, 0};
            if (o_.block_descriptors) {
                // Writes the pending block first when this record would take it past 32,760 bytes.
                // Records of 84 bytes go 389 to a block: 32,676 and the block's word make 32,680,
                // and one more would give 32,764. An empty block has room for a record of any
                // permitted length, so no empty block is written.
                written = block_.size() + 4 + length <= 32760 || flush_block();
                block_.append(rdw, 4);
                block_.append(reinterpret_cast<const char*>(record), size);
            } else {
                written = out_->append(rdw, 4) && out_->append(record, size);
            }
        }
        return written || emit_failed();
    }

    bool emit_failed() {
        std::fprintf(stderr, "zeqiconv: cannot write: %s\n", std::strerror(out_->error()));
        return false;
    }

    bool flush_block() {
        // The block's length counts its own word. It stays at or below 32,760 through the test in
        // emit(), so two bytes hold it, the high one first.
        std::size_t length = block_.size() + 4;
        const char bdw[4] = {static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), 0, 0};
        bool written = out_->append(bdw, 4) && out_->append(block_);
        block_.clear();
        return written;
    }

    const Options& o_;
    const copybook::Layout& layout_;
    FieldWriter* writer_;
    Writer* out_;
    std::vector<const Field*> columns_;
    std::size_t length_ = 0;
    std::vector<uint8_t> blank_record_;
    std::string block_;
};

void print_layout(const copybook::Layout& layout, std::FILE* out) {
    std::fprintf(out, "record %s, %zu bytes\n", layout.record_name.empty() ? "(unnamed)" : layout.record_name.c_str(),
                 layout.length);
    std::fprintf(out, "%-30s %6s %6s  %s\n", "field", "offset", "length", "type");
    for (const Field& f : layout.fields) {
        std::string type = copybook::type_name(f.type);
        if (f.type != FieldType::Text && f.type != FieldType::DoubleByte) {
            // Describes the picture in short: a signed number of 7 digits with 2 decimals shows as
            // S7V2. The place of the sign is named for zoned fields alone.
            type += " " + std::string(f.is_signed ? "S" : "") + std::to_string(f.digits) +
                    (f.scale ? "V" + std::to_string(f.scale) : "");
            if (f.type == FieldType::Zoned && f.is_signed)
                type += f.sign_place == copybook::SignPlace::Leading ? " leading" : " trailing";
            if (f.sign_separate) type += " separate";
        }
        if (f.justified_right) type += " right";
        std::fprintf(out, "%-30s %6zu %6zu  %s\n", f.filler ? "FILLER" : f.name.c_str(), f.offset,
                     f.length, type.c_str());
    }
}

}  // namespace

// Decides from the bare arguments whether this mode is asked for, before its options are parsed.
// It looks for the separate word and for the form with '=' (11 characters), and stops at "--",
// after which arguments are no options.
bool wants_copybook(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--copybook") == 0 || std::strncmp(argv[i], "--copybook=", 11) == 0)
            return true;
    }
    return false;
}

// Runs the whole mode and returns the exit status: 0 for success or help, 2 for a usage error, 1
// for a failure later on. Copybook, data directories and code page are dealt with before the
// output is created, so a mistake in them does not touch an existing output file.
int run_copybook(int argc, char** argv) {
    Options o;
    int parsed = parse_options(argc, argv, &o);
    // A usage error exits 2, as the text conversion's do.
    if (parsed != 0) return parsed == 2 ? 0 : 2;

    std::ifstream file(o.copybook, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "zeqiconv: %s: cannot open the copybook\n", o.copybook.c_str());
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    copybook::Layout layout;
    std::string error;
    if (!copybook::parse(text.str(), o.copybook, o.parse, &layout, &error)) {
        std::fprintf(stderr, "zeqiconv: %s\n", error.c_str());
        return 1;
    }
    if (o.direction == Options::Direction::Layout) {
        print_layout(layout, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Packed and binary fields hold arbitrary bytes, among them those of CR and LF, which a stream
    // in text mode would change on some systems. The layout listing above is plain text and is
    // printed before this.
    set_binary_mode(stdin);
    set_binary_mode(stdout);
    // Has to come before the codecs are opened, since that is when the conversion tables are
    // looked for.
    if (!setup_data(o)) return 1;

    FieldReader reader;
    FieldWriter writer;
    std::string why;
    bool to_text = o.direction == Options::Direction::ToText;
    // Only the codec of the direction in use is opened. Both converters are still built below, and
    // the one not used stays idle.
    if (to_text ? !reader.open(o, layout, &why) : !writer.open(o, layout, &why)) {
        std::fprintf(stderr, "zeqiconv: %s: %s\n", o.code_set.c_str(), why.c_str());
        return 1;
    }

    std::FILE* out_stream = stdout;
    OutputFile output_file;
    if (!o.output.empty()) {
        if (!open_output(o.output, &output_file)) {
            std::fprintf(stderr, "zeqiconv: %s: cannot create: %s\n", o.output.c_str(),
                         std::strerror(errno));
            return 1;
        }
        out_stream = output_file.stream;
        if (!output_file.through) register_path_for_removal(output_file.temp_path, false);
    }
    Writer out(out_stream);
    ToText records_to_text(o, layout, &reader, &out);
    FromText text_to_records(o, layout, &writer, &out);
    // A failed header leaves ok false, and the loop below then opens no input.
    bool ok = !to_text || records_to_text.header();
    if (o.inputs.empty()) o.inputs.push_back("-");
    for (const std::string& input : o.inputs) {
        if (!ok) break;
        std::FILE* in = stdin;
        std::string name = input == "-" ? "standard input" : input;
        if (input != "-") {
            // Some systems open a directory for reading and fail only at the first read; testing
            // first gives the plain message that it cannot be opened.
            std::error_code ec;
            in = fs::is_directory(fs::path(input), ec) ? nullptr : std::fopen(input.c_str(), "rb");
            if (in == nullptr) {
                std::fprintf(stderr, "zeqiconv: %s: cannot open\n", input.c_str());
                ok = false;
                break;
            }
        }
        ok = to_text ? records_to_text.convert(in, name) : text_to_records.convert(in, name);
        if (in != stdin) std::fclose(in);
        if (!ok) break;
    }
    // Must come before the flush below, as it moves the last block into the Writer. That flush
    // runs after a failure too, but prints a message only if none has been given.
    if (ok && !to_text) ok = text_to_records.finish();
    // What converted before a failure is written, as far as it goes.
    if (!out.flush() && ok) {
        std::fprintf(stderr, "zeqiconv: cannot write: %s\n", std::strerror(out.error()));
        ok = false;
    }
    // Fields written empty do not make the run fail: the exit status stays 0, and this count is
    // the sign of them.
    if (ok && records_to_text.emptied() > 0)
        std::fprintf(stderr,
                     "zeqiconv: %llu fields did not hold what the layout says and were written "
                     "empty\n",
                     static_cast<unsigned long long>(records_to_text.emptied()));
    if (!o.output.empty()) {
        // Closing writes what the C library still buffers, so its result counts as part of the
        // output's success.
        bool closed = std::fclose(out_stream) == 0;
        if (ok && !closed) ok = false;
        if (!output_file.through) {
            // The finished file takes its final name only when everything succeeded, the close
            // included. After a failure the temporary file is removed and a file already at the
            // final name is left as it was.
            if (ok && !replace_file(output_file.temp_path, output_file.final_path)) ok = false;
            if (!ok) std::remove(output_file.temp_path.c_str());
            unregister_path_for_removal(output_file.temp_path);
        }
    } else if (std::fflush(stdout) != 0) {
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace zeq::cli
