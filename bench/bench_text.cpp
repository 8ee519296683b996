/*
 * Builds pseudo-random customer records in UTF-16 from fixed word lists. Latin records are laid
 * out in padded fields that add up to kRecordChars, while Japanese records are joined piece by
 * piece and vary in length. Each random choice is drawn from the caller's Rng, which is the only
 * state carried from one record to the next. The same seed and the same calls therefore give the
 * same text, and adding, dropping or reordering a draw changes what follows it.
 */
#include "bench_text.h"

#include <array>
#include <cstdio>

namespace zeqbench {
namespace {

// N comes from the array's type, so the bound follows the list when names are added. An empty list
// would make below() divide by zero.
template <std::size_t N>
const char16_t* pick(const std::array<const char16_t*, N>& list, Rng& rng) {
    return list[rng.below(static_cast<uint32_t>(N))];
}

void append_digits(std::u16string& s, Rng& rng, int count) {
    for (int i = 0; i < count; ++i) s.push_back(static_cast<char16_t>(u'0' + rng.below(10)));
}

// A uint32_t has at most ten digits, so 16 bytes hold it with the terminator. The digits are
// ASCII, so each char widens to its UTF-16 unit unchanged.
void append_number(std::u16string& s, uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", value);
    for (const char* p = buf; *p; ++p) s.push_back(static_cast<char16_t>(*p));
}

// Cuts by code unit, which would split a surrogate pair; the Latin lists that reach it hold no
// characters beyond U+FFFF.
void pad_to(std::u16string& s, std::size_t width) {
    if (s.size() > width) s.resize(width);
    while (s.size() < width) s.push_back(u' ');
}

// Takes the field by value, so padding leaves the caller's string alone. An overlong field loses
// its end: "VAN DER BERG, Hans-Peter" has 24 characters and becomes "VAN DER BERG, Hans-Pe" at
// width 21.
void append_field(std::u16string& rec, std::u16string field, std::size_t width) {
    pad_to(field, width);
    rec += field;
}

// Appends exactly ten characters, with years from 1990 to 2024. Days stop at 28 so that each one
// exists in every month.
void append_date(std::u16string& s, Rng& rng) {
    append_number(s, 1990 + rng.below(35));
    s.push_back(u'-');
    uint32_t m = 1 + rng.below(12), d = 1 + rng.below(28);
    s.push_back(static_cast<char16_t>(u'0' + m / 10));
    s.push_back(static_cast<char16_t>(u'0' + m % 10));
    s.push_back(u'-');
    s.push_back(static_cast<char16_t>(u'0' + d / 10));
    s.push_back(static_cast<char16_t>(u'0' + d % 10));
}

// ---- Western European records ---------------------------------------------

const std::array<const char16_t*, 24> kSurnames = {
    u"SMITH", u"JOHNSON", u"MÜLLER", u"SCHMIDT", u"GARCÍA", u"MARTIN", u"DUBOIS", u"ROSSI",
    u"JENSEN", u"HANSEN", u"O'BRIEN", u"NOVAK", u"FERNÁNDEZ", u"LEFÈVRE", u"WEIß", u"BJÖRK",
    u"SØRENSEN", u"KOWALSKI", u"MCDONALD", u"VAN DER BERG", u"DUPONT", u"BRANDÃO", u"LÓPEZ",
    u"ANDERSSON"};
const std::array<const char16_t*, 20> kGivenNames = {
    u"John", u"Mary", u"Hans-Peter", u"José", u"François", u"Anna", u"Jürgen", u"Søren",
    u"Ingrid", u"Luis", u"Zoë", u"Chloé", u"Björn", u"Ángel", u"Peter", u"Linda", u"René",
    u"Marie", u"Thomas", u"Åsa"};
const std::array<const char16_t*, 16> kStreets = {
    u"Main St.", u"Oak Avenue", u"Hauptstraße", u"Rue de la Paix", u"High Street", u"Elm Rd.",
    u"Calle Mayor", u"Via Roma", u"Park Lane", u"Kungsgatan", u"Bahnhofstr.", u"Church Rd.",
    u"Avenida Sol", u"Market Sq.", u"Mill Lane", u"Østergade"};
const std::array<const char16_t*, 12> kCities = {
    u"NEW YORK", u"MÜNCHEN", u"PARIS", u"MADRID", u"ROMA", u"KØBENHAVN", u"LONDON", u"ZÜRICH",
    u"STOCKHOLM", u"WIEN", u"LISBOA", u"DUBLIN"};
// Notes go into the last ten columns of a record, so "DUE 30 DAYS", with eleven characters, ends
// up as "DUE 30 DAY".
const std::array<const char16_t*, 8> kNotes = {
    u"PAID", u"OPEN", u"DUE 30 DAYS", u"C/O ACCT.", u"(REF #", u"50% OFF", u"A&B CO.",
    u"NET; \"OK\""};

std::u16string latin_record(Rng& rng) {
    std::u16string rec;
    std::u16string id = u"AC";
    append_digits(id, rng, 8);
    // The id is always ten characters, so width 11 leaves one space before the name.
    append_field(rec, id, 11);
    std::u16string name = pick(kSurnames, rng);
    name += u", ";
    name += pick(kGivenNames, rng);
    append_field(rec, name, 21);
    std::u16string street;
    append_number(street, 1 + rng.below(2999));
    street.push_back(u' ');
    street += pick(kStreets, rng);
    // A four-digit number before "Rue de la Paix" makes 19 characters, one of which is cut here.
    append_field(rec, street, 18);
    append_field(rec, pick(kCities, rng), 10);
    std::u16string amount;
    // One amount in four is negative on average. Sign, five digits, point and two digits make nine
    // characters of the ten.
    amount.push_back(rng.below(4) == 0 ? u'-' : u'+');
    append_digits(amount, rng, 5);
    amount.push_back(u'.');
    append_digits(amount, rng, 2);
    append_field(rec, amount, 10);
    std::u16string tail;
    if (rng.below(3) == 0) {
        tail += pick(kNotes, rng);
    } else {
        append_date(tail, rng);
    }
    // The fields above take 11 + 21 + 18 + 10 + 10 = 70 columns, which leaves 10, just enough for
    // a date. Their sum must not pass kRecordChars, or this unsigned subtraction wraps to a huge
    // width.
    append_field(rec, tail, kRecordChars - rec.size());
    return rec;
}

// ---- Japanese records -------------------------------------------------------

// Surname, reading in half-width katakana.
struct NamePair {
    const char16_t* kanji;
    // The voiced mark is a code unit of its own, so ｽｽﾞｷ counts four units.
    const char16_t* kana;
};
const std::array<NamePair, 20> kJaSurnames = {{
    {u"佐藤", u"ｻﾄｳ"}, {u"鈴木", u"ｽｽﾞｷ"}, {u"高橋", u"ﾀｶﾊｼ"}, {u"田中", u"ﾀﾅｶ"},
    {u"渡辺", u"ﾜﾀﾅﾍﾞ"}, {u"伊藤", u"ｲﾄｳ"}, {u"山本", u"ﾔﾏﾓﾄ"}, {u"中村", u"ﾅｶﾑﾗ"},
    {u"小林", u"ｺﾊﾞﾔｼ"}, {u"加藤", u"ｶﾄｳ"}, {u"吉田", u"ﾖｼﾀﾞ"}, {u"山田", u"ﾔﾏﾀﾞ"},
    {u"佐々木", u"ｻｻｷ"}, {u"山口", u"ﾔﾏｸﾞﾁ"}, {u"松本", u"ﾏﾂﾓﾄ"}, {u"井上", u"ｲﾉｳｴ"},
    {u"木村", u"ｷﾑﾗ"}, {u"清水", u"ｼﾐｽﾞ"}, {u"石川", u"ｲｼｶﾜ"}, {u"長谷川", u"ﾊｾｶﾞﾜ"},
}};
const std::array<NamePair, 16> kJaGivenNames = {{
    {u"太郎", u"ﾀﾛｳ"}, {u"花子", u"ﾊﾅｺ"}, {u"一郎", u"ｲﾁﾛｳ"}, {u"健", u"ｹﾝ"},
    {u"誠", u"ﾏｺﾄ"}, {u"翔太", u"ｼｮｳﾀ"}, {u"大輔", u"ﾀﾞｲｽｹ"}, {u"美穂", u"ﾐﾎ"},
    {u"陽子", u"ﾖｳｺ"}, {u"直樹", u"ﾅｵｷ"}, {u"裕子", u"ﾕｳｺ"}, {u"和也", u"ｶｽﾞﾔ"},
    {u"拓也", u"ﾀｸﾔ"}, {u"智子", u"ﾄﾓｺ"}, {u"明美", u"ｱｹﾐ"}, {u"浩", u"ﾋﾛｼ"},
}};
// Given names written with JIS X 0212 kanji (three bytes in EUC-JP).
const std::array<NamePair, 8> kJaRareGivenNames = {{
    {u"\u4EC3", u"ﾃｲ"}, {u"\u5297", u"ｺｳ"}, {u"\u56B3\u5B50", u"ﾘｮｳｺ"}, {u"\u5AB5", u"ｴﾝ"},
    {u"\u5F9C\u4E00", u"ﾖｳｲﾁ"}, {u"\u682F", u"ﾄｳ"}, {u"\u752A\u592A", u"ﾎﾀﾞｲ"},
    {u"\u7147", u"ｹﾝ"},
}};
// Given names written with kanji beyond U+FFFF (surrogate pairs in UTF-16)
// that IBM-1390 and 1399 hold.
const std::array<NamePair, 8> kJaGivenNamesBeyondBmp = {{
    {u"\U0002000B", u"ﾃｲ"}, {u"\U0002131B\u5B50", u"ﾘｮｳｺ"}, {u"\U00022B46", u"ｺｳ"},
    {u"\U000237FF\u4E00", u"ﾖｳｲﾁ"}, {u"\U0002521E", u"ｴﾝ"}, {u"\U0002634C\u592A", u"ﾎﾀﾞｲ"},
    {u"\U0002770E", u"ﾄｳ"}, {u"\U00028ACD", u"ｹﾝ"},
}};
const std::array<const char16_t*, 10> kJaPrefectures = {
    u"東京都", u"大阪府", u"京都府", u"北海道", u"神奈川県", u"愛知県", u"福岡県", u"埼玉県",
    u"千葉県", u"兵庫県"};
const std::array<const char16_t*, 10> kJaCities = {
    u"千代田区", u"中央区", u"港区", u"新宿区", u"渋谷区", u"横浜市", u"名古屋市", u"札幌市",
    u"神戸市", u"福岡市"};
const std::array<const char16_t*, 8> kJaTowns = {
    u"本町", u"栄町", u"中町", u"緑町", u"旭町", u"大手町", u"丸の内", u"桜木町"};
const std::array<const char16_t*, 8> kJaBuildings = {
    u"グリーンハイツ", u"コーポ山田", u"サンパレス", u"第一ビル", u"レジデンス青葉",
    u"メゾン桜", u"ひかり荘", u"さくらマンション"};
const std::array<const char16_t*, 8> kJaItems = {
    u"請求書", u"領収書", u"納品済", u"未払い", u"振込み", u"返品", u"見積もり", u"注文"};

// Adds no padding or cutting, so the length varies with the names, the numbers and the optional
// building. When both flags are set, beyond_bmp decides which list the uncommon given names come
// from.
std::u16string japanese_record(Rng& rng, bool rare_kanji, bool beyond_bmp = false) {
    std::u16string rec;
    append_digits(rec, rng, 8);
    rec.push_back(u' ');
    const NamePair& sur = kJaSurnames[rng.below(kJaSurnames.size())];
    // The draw is made only when a flag is set. Plain records thus use one draw fewer, and the
    // same seed gives different records for the kinds from this point on.
    const bool rare = (rare_kanji || beyond_bmp) && rng.below(4) == 0;
    const NamePair& given = rare && beyond_bmp ? kJaGivenNamesBeyondBmp[rng.below(kJaGivenNamesBeyondBmp.size())]
                            : rare             ? kJaRareGivenNames[rng.below(kJaRareGivenNames.size())]
                                               : kJaGivenNames[rng.below(kJaGivenNames.size())];
    rec += sur.kanji;
    rec.push_back(u'\u3000');  // ideographic space
    rec += given.kanji;
    rec.push_back(u' ');
    rec += sur.kana;
    rec.push_back(u' ');
    rec += given.kana;
    rec.push_back(u' ');
    rec += pick(kJaPrefectures, rng);
    rec += pick(kJaCities, rng);
    rec += pick(kJaTowns, rng);
    append_number(rec, 1 + rng.below(9));
    rec += u"丁目";
    append_number(rec, 1 + rng.below(30));
    rec += u"番";
    append_number(rec, 1 + rng.below(20));
    rec += u"号";
    // About half the records name a building, with a room number from 101 to 1000.
    if (rng.below(2) == 0) {
        rec.push_back(u' ');
        rec += pick(kJaBuildings, rng);
        append_number(rec, 101 + rng.below(900));
        rec += u"号室";
    }
    rec += u" TEL 0";
    append_digits(rec, rng, 2);
    rec.push_back(u'-');
    append_digits(rec, rng, 4);
    rec.push_back(u'-');
    append_digits(rec, rng, 4);
    rec.push_back(u' ');
    rec += pick(kJaItems, rng);
    rec.push_back(u' ');
    append_number(rec, 100 + rng.below(999900));
    rec += u"円 ";
    append_date(rec, rng);
    // There is no padding to part this record from the next when records are joined, so it ends in
    // two spaces.
    rec += u"  ";
    return rec;
}

}  // namespace

std::u16string make_record(TextKind kind, Rng& rng) {
    switch (kind) {
    case TextKind::Latin: return latin_record(rng);
    case TextKind::Japanese: return japanese_record(rng, false);
    case TextKind::JapaneseEuc: return japanese_record(rng, true);
    case TextKind::JapaneseBeyondBmp: return japanese_record(rng, false, true);
    // One draw picks the layout, and the record then draws on from the same sequence.
    case TextKind::Mixed: return rng.below(2) == 0 ? latin_record(rng) : japanese_record(rng, false);
    case TextKind::LatinEuro: {
        std::u16string rec = latin_record(rng);
        // Overwrites a character instead of inserting one, so the record stays at kRecordChars.
        // The word lists hold no euro sign, so there is exactly one; it may land on a padding
        // space.
        rec[rng.below(static_cast<uint32_t>(rec.size()))] = u'\u20AC';
        return rec;
    }
    }
    // Reached only for a value outside the enumerators. A new kind needs its own case: a caller
    // that loops until it has enough text would never finish on empty records.
    return {};
}

}  // namespace zeqbench
