/*
 * Turns the text of a COBOL copybook into the flat list of fields of one record, each with its
 * offset, length, type and name. parse() drives the passes in order: read_source() cuts each line
 * down to its code, tokenize() splits that into words, literals and periods, and parse_entry()
 * fills one Item per entry, which a stack of open groups hangs into a tree. Builder then sizes the
 * tree from the leaves up, applies the chosen redefinitions and walks it again to write the
 * fields. Each pass stops at its first error, carried in a Failure whose text begins with a line
 * number; parse() puts the file name before it.
 */
#include "copybook.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>

namespace zeq::cli::copybook {

namespace {

// The two flags keep apart what the text cannot: a literal may hold "05", "PIC" or "." and must
// not pass for a level, a clause or the end of an entry.
struct Token {
    std::string text;  // upper case, except literals
    int line = 0;
    bool literal = false;
    bool period = false;  // the separator period that ends an entry
};

// One data description entry, and its children in the tree.
struct Item {
    // As written in the entry, except that parse() turns 77 into 1; the tree's own root has 0.
    int level = 0;
    std::string name;  // upper case; empty for FILLER
    int line = 0;
    std::string picture;
    // sizes() overwrites this with the usage in force, its own or the group's, and emit() relies
    // on that.
    std::string usage;  // empty: inherited or DISPLAY
    bool sign_given = false, sign_leading = false, sign_separate = false;
    bool justified_right = false;
    // Stays 1 without an OCCURS clause, so sizes and offsets can multiply by it unconditionally.
    std::size_t occurs = 1;
    std::string redefines;
    // Owned through pointers, so an Item keeps its address while its siblings' vector grows; the
    // parse stack, `parent`, `alternatives`, `chosen` and the Builder's extents hold plain
    // pointers that depend on this.
    std::vector<std::unique_ptr<Item>> children;
    Item* parent = nullptr;
    // Computed.
    std::size_t size = 0;
    // Filled by sizes() on the item that is redefined, not on the one that redefines it; not
    // owned.
    std::vector<Item*> alternatives;  // items that redefine this one
    // Set by a --redefines option; while null, emit() shows the item itself.
    const Item* chosen = nullptr;     // this or one of its alternatives
};

struct Failure {
    std::string text;
};

// The cast to unsigned char is needed because toupper() is undefined for negative values, which
// bytes from 0x80 up have where char is signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The code area of each line, with the line numbers, as one text.
struct Source {
    std::string text;
    // Runs parallel to `text`: whatever adds or removes characters there must do the same here, or
    // tokens get wrong line numbers and an index past the end.
    std::vector<int> lines;  // line of each character
};

// Appends the code of each line to *out and returns false with a message at the first line it
// cannot take. Comments and the columns outside the code area are dropped here, so the later
// passes need not know which format the source had.
bool read_source(const std::string& input, bool free_format, Source* out, Failure* f) {
    std::size_t pos = 0;
    int line = 0;
    // The test is <= so that empty input still counts as one line; a last line without a newline
    // sets pos to size + 1, which ends the loop. Text that ends in a newline gives one more empty
    // line, which adds just a space.
    while (pos <= input.size()) {
        std::size_t end = input.find('\n', pos);
        if (end == std::string::npos) end = input.size();
        std::string l = input.substr(pos, end - pos);
        pos = end + 1;
        ++line;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // Read as unsigned, so bytes from 0x80 up do not fall under the control characters. The
        // whole line is checked, comments and the columns outside the code area included.
        for (unsigned char c : l) {
            if (c == '\t' && !free_format) {
                f->text = std::to_string(line) +
                          ": a tab in a fixed-format line (its columns are not known); "
                          "expand the tabs or use --free-format";
                return false;
            }
            if (c < 0x20 && c != '\t') {
                f->text = std::to_string(line) + ": a control character (byte " +
                          std::to_string(c) + ") is no copybook text";
                return false;
            }
        }
        std::string code;
        bool continuation = false;
        if (free_format) {
            code = l;
            // In free format a line whose first nonblank character is * is a comment, but one
            // starting with *> is left to the floating-comment scan below, which cuts it at the
            // same place.
            std::size_t first = code.find_first_not_of(" \t");
            if (first != std::string::npos && code[first] == '*' &&
                (first + 1 == code.size() || code[first + 1] != '>'))
                code.clear();  // a comment line
        } else {
            // A fixed-format line of six characters or fewer has no indicator and no code; it
            // stays empty and adds only the separating space.
            if (l.size() > 6) {
                char indicator = l[6];
                // Debugging lines (D) are dropped like comments, so items declared on them take no
                // place in the record.
                if (indicator == '*' || indicator == '/' || indicator == 'D' || indicator == 'd')
                    code.clear();
                else if (indicator == '-')
                    continuation = true;
                else if (indicator != ' ') {
                    f->text = std::to_string(line) + ": column 7 holds '" +
                              std::string(1, indicator) +
                              "', which is no indicator (blank, *, /, D or -)";
                    return false;
                }
                // Code stands in columns 8 to 72. A line of 80 characters gives min(80, 72) - 7 =
                // 65 characters from index 7; one of exactly 7 gives an empty string, since
                // substr() accepts a start equal to the size.
                if (indicator == ' ' || indicator == '-')
                    code = l.substr(7, std::min<std::size_t>(l.size(), 72) - 7);
            }
        }
        // A floating comment runs to the end of the line.
        bool in_quote = false;
        char quote = 0;
        // Quotes are followed so that *> inside a literal is kept. A doubled quote closes and
        // reopens the literal, which leaves the state right. The state starts afresh on each line:
        // a continued literal begins again with its quote, which opens it here too.
        for (std::size_t i = 0; i < code.size(); ++i) {
            char c = code[i];
            if (in_quote) {
                if (c == quote) in_quote = false;
            } else if (c == '"' || c == '\'') {
                in_quote = true;
                quote = c;
            } else if (c == '*' && i + 1 < code.size() && code[i + 1] == '>') {
                code.resize(i);
                break;
            }
        }
        if (continuation) {
            std::size_t first = code.find_first_not_of(' ');
            // A blank continuation line adds nothing, not even a space, so the text before it can
            // still be continued by the next line.
            if (first == std::string::npos) continue;
            code = code.substr(first);
            // A continued literal starts again with its quote.
            if (code[0] == '"' || code[0] == '\'') {
                // The spaces removed include those that comment lines in between have added, so
                // the two halves meet directly. The opening quote of the continuation goes too;
                // kept, it would end the literal.
                if (!out->text.empty() && out->text.back() == ' ') {
                    while (!out->text.empty() && out->text.back() == ' ') {
                        out->text.pop_back();
                        out->lines.pop_back();
                    }
                }
                code = code.substr(1);
            } else {
                // A word broken across lines is joined without a gap: "CUSTO" and a continuation
                // "MER-ID" give CUSTOMER-ID.
                while (!out->text.empty() && out->text.back() == ' ') {
                    out->text.pop_back();
                    out->lines.pop_back();
                }
            }
        } else {
            // Stands for the line break: it keeps the last word of one line from running into the
            // first of the next, and makes a period at the end of a line one that is followed by a
            // space, as tokenize() requires.
            out->text += ' ';
            out->lines.push_back(line);
        }
        out->text += code;
        out->lines.insert(out->lines.end(), code.size(), line);
    }
    return true;
}

// Splits the text at blanks, taking a comma, semicolon or period as punctuation only when a space
// or the end follows. So 9,999.99. yields the picture word 9,999.99 and then a period token.
void tokenize(const Source& s, std::vector<Token>* tokens) {
    const std::string& t = s.text;
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; };
    while (i < t.size()) {
        char c = t[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Commas and semicolons followed by a space separate like a space.
        if ((c == ',' || c == ';') && (i + 1 == t.size() || t[i + 1] == ' ')) {
            ++i;
            continue;
        }
        Token tok;
        tok.line = s.lines[i];
        if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            std::string value;
            while (j < t.size()) {
                if (t[j] == c) {
                    // A doubled quote stands for one quote character, so 'IT''S' gives IT'S.
                    if (j + 1 < t.size() && t[j + 1] == c) {
                        value += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                value += t[j++];
            }
            tok.text = value;
            tok.literal = true;
            // Steps over the closing quote. A literal that is not closed takes the rest of the
            // text and leaves j at its end; its entry then has no period token, which parse()
            // reports.
            i = j + 1;
            tokens->push_back(tok);
            continue;
        }
        std::size_t j = i;
        while (j < t.size() && !(t[j] == ' ' || t[j] == '\t')) {
            // A period followed by a space or the end ends the entry.
            if (t[j] == '.' && (j + 1 == t.size() || t[j + 1] == ' ')) break;
            if ((t[j] == ',' || t[j] == ';') && (j + 1 == t.size() || t[j + 1] == ' ')) break;
            ++j;
        }
        // No word comes before a period that stands alone, so no empty token is pushed.
        if (j > i) {
            tok.text = upper(t.substr(i, j - i));
            tokens->push_back(tok);
        }
        if (j < t.size() && t[j] == '.') {
            Token p;
            p.period = true;
            p.line = s.lines[j];
            p.text = ".";
            tokens->push_back(p);
            ++j;
        }
        // A comma or semicolon that ended the word is left at i for the next round, which skips it
        // as a separator.
        i = j;
        (void)space;
    }
}

// One or two digits, so std::stoi on a string that passes cannot overflow; "5" and "05" are the
// same level.
bool is_level(const std::string& s) {
    if (s.empty() || s.size() > 2) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At least one letter is required, which tells a name from a number or a level. Reserved words
// pass too, so callers exclude the clause words that may follow a name.
bool is_name(const std::string& s) {
    if (s.empty() || s.size() > 30) return false;
    bool letter = false;
    for (char c : s) {
        if (std::isalpha(static_cast<unsigned char>(c))) letter = true;
        else if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    }
    return letter && s.front() != '-' && s.back() != '-';
}

// Holds more usages than can be laid out. The others are known here so that they are read as a
// usage and not as an item's name; sizes() then refuses them by name when the item has a picture.
const std::set<std::string>& usages() {
    static const std::set<std::string> u = {
        "DISPLAY", "DISPLAY-1", "NATIONAL", "COMP", "COMPUTATIONAL", "COMP-3",
        "COMPUTATIONAL-3", "PACKED-DECIMAL", "COMP-4", "COMPUTATIONAL-4", "BINARY",
        "COMP-5", "COMPUTATIONAL-5", "COMP-1", "COMPUTATIONAL-1", "COMP-2", "COMPUTATIONAL-2",
        "POINTER", "INDEX", "PROCEDURE-POINTER", "FUNCTION-POINTER", "OBJECT", "COMP-X",
        "COMP-6", "COMPUTATIONAL-6", "COMP-N"};
    return u;
}

// Parses one entry's clauses.
bool parse_entry(const std::vector<Token>& t, std::size_t begin, std::size_t end, Item* item,
                 Failure* f) {
    // Returns false so that a caller can report and leave in one statement.
    auto fail = [&](int line, const std::string& what) {
        f->text = std::to_string(line) + ": " + what;
        return false;
    };
    // The entry is tokens [begin, end), with end at its period. The caller has checked that the
    // first token is a level number, so stoi has digits to read.
    std::size_t i = begin;
    item->level = std::stoi(t[i].text);
    item->line = t[i].line;
    ++i;
    if (i < end && !t[i].literal && t[i].text == "FILLER") {
        ++i;
    } else if (i < end && !t[i].literal && is_name(t[i].text) && !usages().count(t[i].text) &&
               t[i].text != "PIC" && t[i].text != "PICTURE" && t[i].text != "REDEFINES" &&
               t[i].text != "OCCURS" && t[i].text != "VALUE" && t[i].text != "SIGN" &&
               t[i].text != "USAGE") {
        // The name may be left out: if the word after the level is one of the clause words
        // excluded above, the item stays nameless like a FILLER and the word is read as a clause.
        item->name = t[i].text;
        ++i;
    }
    while (i < end) {
        const Token& k = t[i];
        const std::string& w = k.text;
        // Clauses that take literals consume them themselves, so one met here belongs to none,
        // even if its text spells a clause word.
        if (k.literal) return fail(k.line, "a literal where a clause was expected");
        if (w == "PIC" || w == "PICTURE") {
            ++i;
            if (i < end && t[i].text == "IS") ++i;
            if (i >= end) return fail(k.line, "PICTURE without its character string");
            item->picture = t[i].text;
            ++i;
        } else if (w == "USAGE") {
            ++i;
            if (i < end && t[i].text == "IS") ++i;
            if (i >= end || !usages().count(t[i].text))
                return fail(k.line, "USAGE without a usage this reader knows");
            item->usage = t[i].text;
            ++i;
        } else if (usages().count(w)) {
            item->usage = w;
            ++i;
        } else if (w == "REDEFINES") {
            ++i;
            if (i >= end || !is_name(t[i].text)) return fail(k.line, "REDEFINES without a name");
            item->redefines = t[i].text;
            ++i;
        } else if (w == "OCCURS") {
            ++i;
            // all_of is true for an empty string, which an empty literal gives, so emptiness is
            // tested as well before stoul.
            if (i >= end || !std::all_of(t[i].text.begin(), t[i].text.end(), ::isdigit) ||
                t[i].text.empty())
                return fail(k.line, "OCCURS without a number of times");
            item->occurs = std::stoul(t[i].text);
            // The upper bound limits how many fields emit() makes, as each occurrence becomes
            // fields of its own; nested tables still multiply.
            if (item->occurs == 0 || item->occurs > 100000)
                return fail(k.line, "OCCURS " + t[i].text + " TIMES is out of range");
            ++i;
            // In OCCURS 1 TO 5 the number just read is the lower bound, so the entry must be
            // refused here and not laid out as one fixed occurrence.
            if (i < end && t[i].text == "TO")
                return fail(k.line, "OCCURS ... TO ... DEPENDING ON (records of varying "
                                    "layout) is not supported");
            if (i < end && t[i].text == "TIMES") ++i;
            // Keys and indexes name things; they change no byte.
            while (i < end && (t[i].text == "ASCENDING" || t[i].text == "DESCENDING" ||
                               t[i].text == "INDEXED")) {
                ++i;
                while (i < end && (t[i].text == "KEY" || t[i].text == "IS" ||
                                   t[i].text == "BY"))
                    ++i;
                // Clause words look like names to is_name(), so the ones listed here end the run
                // of keys or indexes; otherwise a PIC after INDEXED BY IX would be skipped as
                // another index name.
                while (i < end && is_name(t[i].text) && t[i].text != "ASCENDING" &&
                       t[i].text != "DESCENDING" && t[i].text != "INDEXED" &&
                       t[i].text != "PIC" && t[i].text != "PICTURE" && !usages().count(t[i].text) &&
                       t[i].text != "VALUE" && t[i].text != "SIGN")
                    ++i;
            }
        } else if (w == "DEPENDING") {
            return fail(k.line, "OCCURS DEPENDING ON is not supported");
        } else if (w == "SIGN" || w == "LEADING" || w == "TRAILING") {
            if (w == "SIGN") {
                ++i;
                if (i < end && t[i].text == "IS") ++i;
            }
            // LEADING and TRAILING may stand without SIGN: i then still points at the word itself,
            // and both forms meet in this test.
            if (i >= end || (t[i].text != "LEADING" && t[i].text != "TRAILING"))
                return fail(k.line, "SIGN without LEADING or TRAILING");
            item->sign_given = true;
            item->sign_leading = t[i].text == "LEADING";
            ++i;
            if (i < end && t[i].text == "SEPARATE") {
                item->sign_separate = true;
                ++i;
                if (i < end && t[i].text == "CHARACTER") ++i;
            }
        } else if (w == "JUST" || w == "JUSTIFIED") {
            item->justified_right = true;
            ++i;
            if (i < end && t[i].text == "RIGHT") ++i;
        } else if (w == "VALUE" || w == "VALUES") {
            // Initial values change no byte of a record read: skip to the next clause.
            ++i;
            while (i < end && (t[i].literal || t[i].text == "IS" || t[i].text == "ARE" ||
                               t[i].text == "ALL" || t[i].text == "THRU" ||
                               t[i].text == "THROUGH" || t[i].text == "ZERO" ||
                               t[i].text == "ZEROS" || t[i].text == "ZEROES" ||
                               t[i].text == "SPACE" || t[i].text == "SPACES" ||
                               t[i].text == "LOW-VALUE" || t[i].text == "LOW-VALUES" ||
                               t[i].text == "HIGH-VALUE" || t[i].text == "HIGH-VALUES" ||
                               t[i].text == "QUOTE" || t[i].text == "QUOTES" ||
                               t[i].text == "NULL" || t[i].text == "NULLS" ||
                               (!t[i].text.empty() &&
                                (std::isdigit(static_cast<unsigned char>(t[i].text[0])) ||
                                 t[i].text[0] == '+' || t[i].text[0] == '-' ||
                                 t[i].text[0] == '.')) ||
                               ((t[i].text == "X" || t[i].text == "N" || t[i].text == "G") &&
                                i + 1 < end && t[i + 1].literal) ||
                               (t[i].text.size() == 1 && i + 1 < end && t[i + 1].literal)))
                ++i;
        } else if (w == "GLOBAL" || w == "EXTERNAL" || w == "IS") {
            ++i;
        } else if (w == "SYNC" || w == "SYNCHRONIZED") {
            // Refused rather than ignored, because the slack bytes would move the offset of the
            // items after it.
            return fail(k.line, "SYNCHRONIZED (slack bytes for alignment) is not supported");
        } else if (w == "BLANK") {
            return fail(k.line, "BLANK WHEN ZERO is not supported");
        } else if (w == "RENAMES") {
            return fail(k.line, "RENAMES is not supported");
        } else {
            return fail(k.line, "'" + w + "' is not supported here");
        }
    }
    return true;
}

// What a picture describes, after its repetitions are expanded.
struct Picture {
    // Has no initial value: read it only after parse_picture() has returned true.
    enum class Class { Alphanumeric, DoubleByte, Numeric, Edited } kind;
    // Set for the text, edited and double-byte kinds; a numeric picture sets digits, scale and
    // is_signed instead.
    std::size_t characters = 0;
    unsigned digits = 0, scale = 0;
    bool is_signed = false;
};

// Writes the repetitions out, then tells the kind by which characters occur. The tests run from
// narrow sets to wide ones, as the set for edited pictures also contains 9, X, A and V and would
// take many of the others.
bool parse_picture(const std::string& pic, int line, Picture* p, Failure* f) {
    auto fail = [&](const std::string& what) {
        f->text = std::to_string(line) + ": PICTURE " + pic + ": " + what;
        return false;
    };
    std::string expanded;
    for (std::size_t i = 0; i < pic.size(); ++i) {
        char c = pic[i];
        if (c == '(') {
            std::size_t close = pic.find(')', i);
            if (close == std::string::npos || close == i + 1 || expanded.empty())
                return fail("a repetition without its count");
            std::string n = pic.substr(i + 1, close - i - 1);
            // At most six digits, so stoul cannot overflow; a count of more than 65535 is still
            // caught by the length test below.
            if (!std::all_of(n.begin(), n.end(), ::isdigit) || n.size() > 6)
                return fail("a repetition count that is no number");
            std::size_t count = std::stoul(n);
            if (count == 0) return fail("a repetition of 0");
            // The repeated character has been appended once already, so only count - 1 more are
            // added: X(5) is X plus four.
            expanded.append(count - 1, expanded.back());
            // The loop's own increment then steps past the closing parenthesis.
            i = close;
        } else {
            expanded += c;
        }
    }
    if (expanded.empty()) return fail("empty");
    if (expanded.size() > 65535) return fail("too long");
    auto only = [&](const char* set) {
        return expanded.find_first_not_of(set) == std::string::npos;
    };
    if (only("GNB")) {
        // B alone passes the set test but says nothing about double-byte data, so at least one G
        // or N must be there.
        if (expanded.find_first_of("GN") == std::string::npos) return fail("no G or N");
        p->kind = Picture::Class::DoubleByte;
        p->characters = expanded.size();
        return true;
    }
    // An X or A is required, since a picture of nothing but 9 is numeric: 9(4) goes on to the next
    // test, while A9 is text.
    if (only("XA9") && expanded.find_first_of("XA") != std::string::npos) {
        p->kind = Picture::Class::Alphanumeric;
        p->characters = expanded.size();
        return true;
    }
    if (only("S9VP")) {
        if (expanded.find('P') != std::string::npos)
            return fail("scaling positions (P) are not supported");
        if (expanded.find('S', 1) != std::string::npos) return fail("S stands only first");
        std::size_t v = expanded.find('V');
        if (v != std::string::npos && expanded.find('V', v + 1) != std::string::npos)
            return fail("more than one V");
        p->kind = Picture::Class::Numeric;
        p->is_signed = expanded[0] == 'S';
        p->digits = static_cast<unsigned>(std::count(expanded.begin(), expanded.end(), '9'));
        // Counts the 9s after the V: S9(5)V99 has 7 digits, of which 2 are the scale. The V marks
        // a place and takes no byte.
        p->scale = v == std::string::npos
                       ? 0
                       : static_cast<unsigned>(std::count(expanded.begin() + v, expanded.end(), '9'));
        if (p->digits == 0) return fail("no digit");
        if (p->digits > 31) return fail("more than 31 digits");
        return true;
    }
    // Tested before the edited set, which has no E, to give this message instead of the general
    // one.
    if (expanded.find('E') != std::string::npos)
        return fail("floating-point pictures are not supported");
    if (only("9XAZ*+-.,$B0/CRDBV")) {
        // Edited pictures hold characters: they convert as text.
        p->kind = Picture::Class::Edited;
        // The V is not stored: ZZ9V99 is 6 characters long and takes 5 bytes.
        p->characters =
            expanded.size() - static_cast<std::size_t>(std::count(expanded.begin(), expanded.end(), 'V'));
        return true;
    }
    return fail("characters this reader does not know");
}

// Brings the synonyms down to DISPLAY, BINARY, PACKED and NATIVE; other usages come back as they
// are, for sizes() to accept or refuse.
std::string normalize_usage(const std::string& u) {
    if (u.empty() || u == "DISPLAY") return "DISPLAY";
    if (u == "COMP" || u == "COMPUTATIONAL" || u == "COMP-4" || u == "COMPUTATIONAL-4" ||
        u == "BINARY")
        return "BINARY";
    if (u == "COMP-3" || u == "COMPUTATIONAL-3" || u == "PACKED-DECIMAL") return "PACKED";
    if (u == "COMP-5" || u == "COMPUTATIONAL-5") return "NATIVE";
    return u;
}

// Takes 1 to 18 digits; sizes() refuses more before calling it. S9(4) takes 2 bytes, S9(5) takes
// 4, S9(10) takes 8.
std::size_t binary_size(unsigned digits) { return digits <= 4 ? 2 : digits <= 9 ? 4 : 8; }

class Builder {
public:
    // Keeps a reference, so the options must outlive the Builder.
    Builder(const ParseOptions& options) : options_(options) {}

    // The order matters: sizes() links the alternatives that the choices are checked against and
    // fills the extents and inherited usages that emit() reads, and name_fields() needs the
    // complete list before it is moved into the layout.
    bool build(Item* root, Layout* layout, Failure* f) {
        if (!sizes(root, "", false, false, false, f)) return false;
        for (const std::string& name : options_.redefines) {
            Item* chosen = find(root, name);
            if (chosen == nullptr) {
                f->text = "0: --redefines " + name + ": no such item in the record";
                return false;
            }
            if (chosen->redefines.empty() && chosen->alternatives.empty()) {
                f->text = std::to_string(chosen->line) + ": --redefines " + name +
                          ": the item neither redefines nor is redefined";
                return false;
            }
            // The choice is stored on the item that is redefined, because emit() reaches the
            // alternatives through it. Choosing that item itself points it at itself, which shows
            // the same as no choice. When two options concern the same item, the later one holds.
            Item* original = chosen->redefines.empty() ? chosen : redefined_of(chosen);
            original->chosen = chosen;
        }
        layout->length = root->size;
        fields_.clear();
        emit(root, 0, "", {}, f);
        if (!f->text.empty()) return false;
        name_fields();
        layout->fields = std::move(fields_);
        return true;
    }

private:
    // Looks among the siblings, since a REDEFINES names an item of its own level; sizes() has
    // already refused names that do not stand there.
    Item* redefined_of(Item* item) {
        for (auto& sibling : item->parent->children)
            if (sibling->name == item->redefines) return sibling.get();
        return nullptr;
    }

    // Depth first, the item itself before its children, so the first match in copybook order wins
    // when a name occurs more than once.
    Item* find(Item* item, const std::string& name) {
        if (item->name == name) return item;
        for (auto& c : item->children)
            if (Item* found = find(c.get(), name)) return found;
        return nullptr;
    }

    // Sizes of every item, with the usage and sign inherited from groups.
    bool sizes(Item* item, std::string usage, bool sign_given, bool sign_leading,
               bool sign_separate, Failure* f) {
        // Usage and sign are passed by value, so what one item sets reaches its own children and
        // not its siblings.
        if (!item->usage.empty()) usage = item->usage;
        // The three sign values are replaced together: under a group with SIGN LEADING SEPARATE,
        // an item with SIGN TRAILING has a trailing sign that is not separate.
        if (item->sign_given) {
            sign_given = true;
            sign_leading = item->sign_leading;
            sign_separate = item->sign_separate;
        }
        item->usage = usage;
        item->sign_given = sign_given;
        item->sign_leading = sign_leading;
        item->sign_separate = sign_separate;
        if (!item->children.empty()) {
            if (!item->picture.empty()) {
                f->text = std::to_string(item->line) + ": a group item with a PICTURE";
                return false;
            }
            // Filled while the children are walked in order, so a REDEFINES finds just the items
            // that stand before it.
            std::map<std::string, Item*> by_name;
            for (auto& c : item->children) {
                if (!sizes(c.get(), usage, sign_given, sign_leading, sign_separate, f)) return false;
                if (!c->redefines.empty()) {
                    auto found = by_name.find(c->redefines);
                    if (found == by_name.end()) {
                        f->text = std::to_string(c->line) + ": REDEFINES " + c->redefines +
                                  ": no item of that name stands before it at its level";
                        return false;
                    }
                    Item* original = found->second;
                    if (!original->redefines.empty()) original = redefined_of(original);
                    original->alternatives.push_back(c.get());
                } else if (!c->name.empty()) {
                    by_name[c->name] = c.get();
                }
                if (!c->redefines.empty() && !c->name.empty()) by_name[c->name] = c.get();
            }
            // An item and those that redefine it share its bytes; the widest
            // of them sets how far the next item starts.
            std::size_t at = 0;
            // Needs a pass of its own, after the alternatives are complete. With A PIC X(4) and B
            // REDEFINES A PIC X(6), the extent of A is 6 and the next item starts 6 bytes after A.
            for (auto& c : item->children) {
                if (!c->redefines.empty()) continue;
                std::size_t extent = c->size * c->occurs;
                for (const Item* alt : c->alternatives)
                    extent = std::max(extent, alt->size * alt->occurs);
                extent_[c.get()] = extent;
                at += extent;
            }
            // The size of one occurrence; the group's own OCCURS is applied by whoever places the
            // group.
            item->size = at;
            return true;
        }
        if (item->picture.empty()) {
            // A record with neither children nor picture gets size 0 here and is reported by
            // parse() as holding no byte.
            if (item->level == 1 || item->level == 77) {
                item->size = 0;
                return true;
            }
            f->text = std::to_string(item->line) + ": an elementary item without a PICTURE";
            return false;
        }
        Picture p;
        if (!parse_picture(item->picture, item->line, &p, f)) return false;
        std::string u = normalize_usage(usage);
        auto refuse = [&](const std::string& what) {
            f->text = std::to_string(item->line) + ": " + what;
            return false;
        };
        if (u != "DISPLAY" && u != "BINARY" && u != "PACKED" && u != "NATIVE" &&
            u != "DISPLAY-1" && u != "NATIONAL")
            return refuse("USAGE " + usage + " is not supported");
        switch (p.kind) {
            case Picture::Class::DoubleByte:
                if (u != "DISPLAY" && u != "DISPLAY-1" && u != "NATIONAL")
                    return refuse("a double-byte picture with USAGE " + usage);
                // Two bytes for each character: G(10) takes 20.
                item->size = 2 * p.characters;
                return true;
            case Picture::Class::Alphanumeric:
            case Picture::Class::Edited:
                if (u != "DISPLAY") return refuse("a text picture with USAGE " + usage);
                item->size = p.characters;
                return true;
            case Picture::Class::Numeric:
                // One byte for each digit. SEPARATE adds a byte only to a signed picture: S9(5)
                // then takes 6, 9(5) still 5.
                if (u == "DISPLAY")
                    item->size = p.digits + (sign_separate && p.is_signed ? 1 : 0);
                else if (u == "PACKED")
                    item->size = p.digits / 2 + 1;
                else if (u == "BINARY" || u == "NATIVE") {
                    if (p.digits > 18) return refuse("a binary item of more than 18 digits");
                    item->size = binary_size(p.digits);
                } else
                    return refuse("a numeric picture with USAGE " + usage);
                return true;
        }
        return true;
    }

    // Appends the fields of an item and all its occurrences, placed from `offset` on. `parent` is
    // the name of the group around it, kept for name_fields(); `indexes` holds the occurrence
    // numbers of the enclosing tables, outermost first.
    void emit(const Item* item, std::size_t offset, const std::string& parent,
              std::vector<std::size_t> indexes, Failure* f) {
        for (std::size_t n = 0; n < item->occurs; ++n) {
            std::vector<std::size_t> idx = indexes;
            // Subscripts count from 1, as in COBOL. An item that occurs once adds none, so plain
            // fields have no parentheses.
            if (item->occurs > 1) idx.push_back(n + 1);
            // Occurrences follow each other without a gap: a group of 10 bytes that OCCURS 3 times
            // at offset 4 stands at 4, 14 and 24.
            std::size_t at = offset + n * item->size;
            if (!item->children.empty()) {
                std::size_t child_at = at;
                for (const auto& c : item->children) {
                    if (!c->redefines.empty()) continue;  // reached through its original
                    const Item* shown = c->chosen != nullptr ? c->chosen : c.get();
                    emit(shown, child_at, item->name, idx, f);
                    // Advances by the extent of the original even when a narrower alternative is
                    // shown, so the choice does not move the items after it. Extents exist just
                    // for items that do not redefine, which is why the others are skipped first.
                    child_at += extent_.at(c.get());
                }
                continue;
            }
            if (item->size == 0) continue;
            Field field;
            field.offset = at;
            field.length = item->size;
            field.line = item->line;
            field.filler = item->name.empty();
            field.justified_right = item->justified_right;
            std::string base = item->name;
            Picture p;
            Failure ignored;
            // The picture has already passed sizes(), and items without one have size 0 and were
            // skipped above, so this call cannot fail and p.kind is set.
            parse_picture(item->picture, item->line, &p, &ignored);
            std::string u = normalize_usage(item->usage);
            if (p.kind == Picture::Class::DoubleByte) field.type = FieldType::DoubleByte;
            else if (p.kind != Picture::Class::Numeric) field.type = FieldType::Text;
            else {
                field.type = u == "PACKED"   ? FieldType::Packed
                             : u == "BINARY" ? FieldType::Binary
                             : u == "NATIVE" ? FieldType::NativeBinary
                                             : FieldType::Zoned;
                field.digits = p.digits;
                field.scale = p.scale;
                field.is_signed = p.is_signed;
                // Trailing is the default when no SIGN clause applies.
                field.sign_place = item->sign_leading ? SignPlace::Leading : SignPlace::Trailing;
                // The same condition under which sizes() counted the extra byte, so the length and
                // this flag agree.
                field.sign_separate = item->sign_separate && p.is_signed && u == "DISPLAY";
            }
            if (!idx.empty()) {
                base += "(";
                // An item inside two tables becomes, for example, QTY(2,3): second outer, third
                // inner occurrence.
                for (std::size_t k = 0; k < idx.size(); ++k)
                    base += (k ? "," : "") + std::to_string(idx[k]);
                base += ")";
            }
            field.name = base;
            fields_.push_back(field);
            // Pushed along with the field, so that both vectors have the same indexes for
            // name_fields().
            parents_.push_back(parent);
            (void)f;
        }
    }

    // Names that stand twice are qualified by their groups.
    void name_fields() {
        // Counted over the whole list before a name is changed, so the first of two equal names is
        // qualified like the second: YEAR in the groups START and FINISH becomes START.YEAR and
        // FINISH.YEAR. Only the nearest group is added, and none if it has no name. Subscripts
        // belong to the name, so QTY(1) and QTY(2) do not count as equal.
        std::map<std::string, int> seen;
        for (const Field& f : fields_)
            if (!f.filler) ++seen[f.name];
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (!fields_[i].filler && seen[fields_[i].name] > 1 && !parents_[i].empty())
                fields_[i].name = parents_[i] + "." + fields_[i].name;
    }

    const ParseOptions& options_;
    std::vector<Field> fields_;
    std::vector<std::string> parents_;
    // How many bytes an item and its alternatives take together, occurrences included; keyed by
    // the item that is redefined.
    std::map<const Item*, std::size_t> extent_;
};

}  // namespace

// Without a default label, a compiler that checks switches can point out a new FieldType that is
// not handled here.
const char* type_name(FieldType type) {
    switch (type) {
        case FieldType::Text: return "text";
        case FieldType::DoubleByte: return "double-byte";
        case FieldType::Zoned: return "zoned";
        case FieldType::Packed: return "packed";
        case FieldType::Binary: return "binary";
        case FieldType::NativeBinary: return "native-binary";
    }
    return "?";
}

// Returns false with "file:line: message" in *error. The layout counts only when true is returned:
// a record without bytes is refused after it has been filled.
bool parse(const std::string& text, const std::string& file_name, const ParseOptions& options,
           Layout* layout, std::string* error) {
    Failure f;
    auto failed = [&]() {
        *error = file_name + ":" + f.text;
        return false;
    };
    Source source;
    if (!read_source(text, options.free_format, &source, &f)) return failed();
    std::vector<Token> tokens;
    tokenize(source, &tokens);

    // Entries, each up to its period.
    auto root = std::make_unique<Item>();
    // Below each level an entry can have, so the root stays at the bottom of the stack and takes
    // the items that have no other parent.
    root->level = 0;
    // The open groups from the root to the latest item, with levels rising; the pointers are not
    // owned, the tree holds the items.
    std::vector<Item*> stack = {root.get()};
    std::vector<std::unique_ptr<Item>> records;  // 01 and 77 levels
    bool skipping_88 = false;
    std::size_t i = 0;
    while (i < tokens.size()) {
        // Compiler directives that take no bytes.
        const std::string& w = tokens[i].text;
        // These may stand without a period, so they are taken before the search for one, which
        // would otherwise run on into the next entry.
        if (!tokens[i].literal && (w == "EJECT" || w == "SKIP1" || w == "SKIP2" || w == "SKIP3")) {
            ++i;
            // A period left behind would be read as an entry of its own and refused for having no
            // level number.
            if (i < tokens.size() && tokens[i].period) ++i;
            continue;
        }
        // The text a COPY brings in could hold items, and leaving them out would shift the offsets
        // after it.
        if (!tokens[i].literal && (w == "COPY" || w == "REPLACE" || w == "BASIS")) {
            f.text = std::to_string(tokens[i].line) + ": " + w +
                     " is not supported: give the copybook with its members expanded";
            return failed();
        }
        std::size_t end = i;
        while (end < tokens.size() && !tokens[end].period) ++end;
        if (end == tokens.size()) {
            f.text = std::to_string(tokens[i].line) + ": an entry without its closing period";
            return failed();
        }
        // Literals are tested first, because "05" in quotes has the text of a level number.
        if (tokens[i].literal || !is_level(tokens[i].text)) {
            f.text = std::to_string(tokens[i].line) + ": '" + tokens[i].text +
                     "' where a level number was expected";
            return failed();
        }
        int level = std::stoi(tokens[i].text);
        // Condition names describe values of the item before them and take no bytes, so their
        // clauses are skipped unread.
        if (level == 88) {
            i = end + 1;
            continue;
        }
        (void)skipping_88;
        if (level == 66) {
            f.text = std::to_string(tokens[i].line) + ": level 66 (RENAMES) is not supported";
            return failed();
        }
        if (!(level >= 1 && level <= 49) && level != 77) {
            f.text = std::to_string(tokens[i].line) + ": level " + tokens[i].text +
                     " is no data description level";
            return failed();
        }
        auto item = std::make_unique<Item>();
        if (!parse_entry(tokens, i, end, item.get(), &f)) return failed();
        // A level 77 item stands by itself; as level 1 it closes the open groups and becomes a
        // record that can be asked for by name.
        if (level == 77) item->level = 1;
        while (stack.size() > 1 && stack.back()->level >= item->level) stack.pop_back();
        // What is left on top has a lower level and is the group this item belongs to: after 01 A,
        // 05 B, 10 C, an 05 D removes C and B and goes under A.
        Item* parent = stack.back();
        item->parent = parent;
        // Taken before the move into the parent, which leaves `item` empty.
        Item* raw = item.get();
        parent->children.push_back(std::move(item));
        stack.push_back(raw);
        i = end + 1;
    }
    if (root->children.empty()) {
        f.text = "1: no data description entry";
        return failed();
    }
    // The record: the 01 level asked for or the first; a copybook of lower
    // levels alone describes one record of them all.
    Item* record = root.get();
    bool has_01 = root->children.front()->level == 1;
    if (has_01) {
        // Without --record the first 01 is taken and later ones leave it alone. With a name, each
        // match replaces the one before, so the last of equal names counts.
        Item* chosen = nullptr;
        for (auto& c : root->children)
            if (options.record.empty() ? chosen == nullptr : c->name == upper(options.record))
                chosen = c.get();
        if (chosen == nullptr) {
            f.text = "0: --record " + options.record + ": no 01 level of that name";
            return failed();
        }
        record = chosen;
        // Other 01 levels describe other records, not this one.
        for (auto& c : root->children)
            if (c.get() != chosen && c->level != 1) {
                f.text = std::to_string(c->line) + ": level " + std::to_string(c->level) +
                         " outside the 01 level before it";
                return failed();
            }
        // The record is laid out by itself from offset 0, so it does not matter which other record
        // it shares storage with.
        if (!record->redefines.empty()) record->redefines.clear();
    } else {
        for (auto& c : root->children) c->parent = root.get();
        // The root itself serves as the record here. It has no name, so record_name stays empty
        // and its direct fields have no group to be qualified by.
        root->level = 1;
    }
    record->parent = record->parent != nullptr ? record->parent : root.get();
    // The layout's length is that of one occurrence; an OCCURS kept on the record would make
    // emit() place fields beyond it.
    record->occurs = 1;
    Builder builder(options);
    if (!builder.build(record, layout, &f)) return failed();
    layout->record_name = record->name;
    if (layout->length == 0) {
        f.text = std::to_string(record->line) + ": the record holds no byte";
        return failed();
    }
    return true;
}

}  // namespace zeq::cli::copybook
