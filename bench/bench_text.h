// Deterministic record-like texts for the benchmarks, as UTF-16 code units.
// The repertoire is chosen so that zeqiconv, ICU and glibc iconv map every
// character of it identically; zeq_bench checks that at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeqbench {

// splitmix64: small, fast, and the same sequence on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in [0, n) for picking from short lists.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }

private:
    uint64_t state_;
};

constexpr std::size_t kRecordChars = 80;

enum class TextKind {
    Latin,     // fixed 80-character Western European records (EBCDIC 037, PC 850)
    Japanese,  // Shift-JIS style: ASCII, half-width katakana, JIS X 0208 kanji and kana
    JapaneseEuc,  // as Japanese, plus JIS X 0212 kanji (three bytes in EUC-JP)
    JapaneseBeyondBmp,  // as Japanese, given names of kanji beyond U+FFFF (IBM-1390's) in one of four
    Mixed,     // Latin and Japanese records, half each at random
    LatinEuro,  // Latin records with one euro sign in each (IBM-1140's repertoire)
};

// One record of the given kind. Latin records are exactly kRecordChars
// characters long; Japanese records vary, and their fields alternate between
// single-byte and double-byte characters often (many shifts in stateful
// EBCDIC).
std::u16string make_record(TextKind kind, Rng& rng);

}  // namespace zeqbench
