/*
 * Finds replacement texts for a character and turns them, or the target's substitution character,
 * into target bytes. SideWriter keeps two UCS-2 streams apart from the main conversion, one that
 * stops at an unmappable character and one that substitutes. Each is opened on first use and reset
 * before the next, so no shift state is left over from an earlier text.
 */
#include "translit.h"

#include <algorithm>
#include <iterator>

namespace zeq::cli {

namespace {

#include "translit_table.inc"

constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;
// A noncharacter: no table maps it, so the substituting stream writes the
// substitution character for it.
constexpr uint16_t kNoCharacter = 0xFFFF;

}  // namespace

bool translit_replacements(uint32_t code_point, const uint16_t** begin, const uint16_t** end) {
    if (code_point > 0xFFFF) return false;
    const uint16_t* keys_end = std::end(kTranslitKeys);
    // The binary search needs the keys in ascending order. kTranslitStart needs one entry more
    // than there are keys, since the last key's text ends at entry i + 1.
    const uint16_t* at = std::lower_bound(std::begin(kTranslitKeys), keys_end, code_point);
    if (at == keys_end || *at != code_point) return false;
    const std::size_t i = static_cast<std::size_t>(at - std::begin(kTranslitKeys));
    *begin = kTranslitText + kTranslitStart[i];
    *end = kTranslitText + kTranslitStart[i + 1];
    return true;
}

SideWriter::~SideWriter() {
    zeq_close(exact_);
    zeq_close(substituting_);
}

// The units through a stream of their own, as one whole text (a stateful
// target ends in its single-byte state); false when any of them fails.
bool SideWriter::convert(ZeqStream** stream, ZeqAction unmappable, const uint16_t* units,
                         std::size_t count, std::vector<uint8_t>* bytes) {
    if (*stream == nullptr) {
        ZeqOptions options{};
        options.size = sizeof options;
        options.unmappable = unmappable;
        options.invalid = ZEQ_ACTION_STOP;
        if (zeq_open("UCS-2", target_.c_str(), &options, stream, nullptr) != ZEQ_OK) return false;
    } else {
        zeq_reset(*stream);
    }
    std::vector<uint8_t> text;
    for (std::size_t i = 0; i < count; ++i) {
        // Units go in low byte first on any host: U+20AC becomes AC 20.
        text.push_back(static_cast<uint8_t>(units[i] & 0xFF));
        text.push_back(static_cast<uint8_t>(units[i] >> 8));
    }
    bytes->assign(8 * count + 16, 0);
    std::size_t consumed = 0, written = 0;
    const ZeqStatus status = zeq_convert(*stream, text.data(), text.size(), bytes->data(),
                                         bytes->size(), ZEQ_END, &consumed, &written);
    bytes->resize(written);
    return status == ZEQ_OK && consumed == text.size();
}

bool SideWriter::transliterate(uint32_t code_point, std::vector<uint8_t>* bytes) {
    const uint16_t* p = nullptr;
    const uint16_t* end = nullptr;
    if (!translit_replacements(code_point, &p, &end)) return false;
    while (p < end) {
        // Candidates stand in order of preference, each ended by a zero unit; the first that
        // converts completely wins.
        const uint16_t* stop = std::find(p, end, uint16_t{0});
        if (convert(&exact_, ZEQ_ACTION_STOP, p, static_cast<std::size_t>(stop - p), bytes))
            return true;
        p = stop + 1;
    }
    return false;
}

bool SideWriter::substitution(std::vector<uint8_t>* bytes) {
    return convert(&substituting_, ZEQ_ACTION_SUBSTITUTE, &kNoCharacter, 1, bytes) && !bytes->empty();
}

void shift_wrap(bool in_double_byte, std::vector<uint8_t>* bytes) {
    if (!in_double_byte || bytes->empty()) return;
    // The replacement is single-byte text inside a double-byte run, so it leaves the run and
    // enters it again: 6F becomes 0F 6F 0E.
    bytes->insert(bytes->begin(), kShiftIn);
    bytes->push_back(kShiftOut);
}

}  // namespace zeq::cli
