/*
 * Builds a TCard from a fixed-width text record or from a simulated card's UTF-8 fields, and turns
 * a TCard back into a record or into the code-page text of one field. The record is a run of
 * little-endian UTF-16 units with no separators, so CardFromTextRecord and CardTextRecord must
 * walk the fields in the same order with the same widths. Sex and nation pass through the same
 * checks on both input paths, so a card built here holds a listed sex code, a two-digit nation
 * code, or an empty field. Bad input gives empty fields, not errors.
 */
#include "CardRecordUnit.h"

#include <charconv>

#include "CodePageUnit.h"

namespace {

// Widths count UTF-16 units, not bytes or characters; a character outside the basic plane takes
// two.
constexpr std::size_t NameUnits = 15;
constexpr std::size_t SexUnits = 1;
constexpr std::size_t NationUnits = 2;
constexpr std::size_t BirthUnits = 8;
constexpr std::size_t AddressUnits = 35;
constexpr std::size_t IdNumberUnits = 18;
constexpr std::size_t IssuerUnits = 15;
constexpr std::size_t ValidFromUnits = 8;
constexpr std::size_t ValidToUnits = 8;
constexpr std::size_t ReservedUnits = 18;
// The widths add up to 128 units, or 256 bytes. Changing one without balancing another stops the
// build here instead of shifting every later field.
static_assert((NameUnits + SexUnits + NationUnits + BirthUnits + AddressUnits + IdNumberUnits +
               IssuerUnits + ValidFromUnits + ValidToUnits + ReservedUnits) *
                  2 ==
              VORSK_TEXT_RECORD_SIZE);

// The national standard's order and numbering: code n is entry n - 1.
constexpr std::array<std::string_view, 56> NationNames = {
    "汉族",     "蒙古族",   "回族",       "藏族",     "维吾尔族",   "苗族",   "彝族",     "壮族",
    "布依族",   "朝鲜族",   "满族",       "侗族",     "瑶族",       "白族",   "土家族",   "哈尼族",
    "哈萨克族", "傣族",     "黎族",       "傈僳族",   "佤族",       "畲族",   "高山族",   "拉祜族",
    "水族",     "东乡族",   "纳西族",     "景颇族",   "柯尔克孜族", "土族",   "达斡尔族", "仫佬族",
    "羌族",     "布朗族",   "撒拉族",     "毛南族",   "仡佬族",     "锡伯族", "阿昌族",   "普米族",
    "塔吉克族", "怒族",     "乌孜别克族", "俄罗斯族", "鄂温克族",   "德昂族", "保安族",   "裕固族",
    "京族",     "塔塔尔族", "独龙族",     "鄂伦春族", "赫哲族",     "门巴族", "珞巴族",   "基诺族",
};

// Codes outside the standard's 56 that a card may carry.
constexpr std::string_view OtherNation = "其他族";
constexpr std::string_view ForeignDescentNation = "外国血统族";

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// A card text: valid UTF-8 without control characters, cut to units without splitting a
// surrogate pair; anything else is an empty field.
std::u16string TextField(std::string_view utf8, std::size_t units) {
    auto wide = Utf8ToWide(utf8);
    if (!wide) return {};
    for (char16_t c : *wide)
        if (c < 0x20 || c == 0x7F) return {};
    if (wide->size() > units) {
        std::size_t keep = units;
        // A high surrogate in the last kept unit has its low half in the first dropped one. With
        // 15 units and a pair at indexes 14 and 15, the text is cut to 14.
        if (IsHighSurrogate((*wide)[keep - 1])) --keep;
        wide->resize(keep);
    }
    return *wide;
}

std::u16string SexField(std::string_view value) {
    // Compares the whole string, so "01" or "1 " gives an empty field.
    if (value == "0" || value == "1" || value == "2" || value == "9")
        return std::u16string(1, static_cast<char16_t>(value[0]));
    return {};
}

std::u16string NationField(std::string_view value) {
    int code = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), code);
    // The limit of two characters keeps code at 99 or below, so the two-digit result below can
    // hold it. "7" becomes "07" and "56" stays; "00", "1a" and "123" give an empty field.
    bool digitsOnly = !value.empty() && value.size() <= 2 && value[0] != '-';
    if (!digitsOnly || error != std::errc() || end != value.data() + value.size() || code < 1)
        return {};
    return {static_cast<char16_t>(u'0' + code / 10), static_cast<char16_t>(u'0' + code % 10)};
}

void AppendField(std::string& record, std::u16string_view field, std::size_t units) {
    for (std::size_t i = 0; i < units; ++i) {
        // A short field is padded with blanks and a long one is cut, so exactly 2 * units bytes
        // are added and later fields keep their offsets.
        char16_t c = i < field.size() ? field[i] : u' ';
        // Low byte first whatever the host's byte order: U+6C49 is stored as 49 6C.
        record.push_back(static_cast<char>(c & 0xFF));
        record.push_back(static_cast<char>(c >> 8));
    }
}

std::string SexText(std::u16string_view sex) {
    if (sex == u"1") return Cp("男");
    if (sex == u"2") return Cp("女");
    if (sex == u"9") return Cp("未说明");
    if (sex == u"0") return Cp("未知");
    return {};
}

std::string FolkText(std::u16string_view nation) {
    if (nation.size() != 2) return {};
    // Takes both units as decimal digits, as NationField leaves them: "01" gives 1 and the first
    // name, while "57" gives an empty text.
    return Cp(NationName((nation[0] - u'0') * 10 + (nation[1] - u'0')));
}

}  // namespace

namespace {

// One field of a module's text record, from unit `first` on, `units` long.
std::u16string RecordField(std::string_view record, std::size_t& first, std::size_t units) {
    std::u16string field;
    for (std::size_t i = first; i < first + units; ++i) {
        // The casts to unsigned char stop bytes from 0x80 up from being sign-extended and spoiling
        // the other half of the unit.
        auto c = static_cast<char16_t>(static_cast<unsigned char>(record[2 * i]) |
                                       static_cast<unsigned char>(record[2 * i + 1]) << 8);
        // Drops single control characters, NUL included, where TextField would reject the whole
        // text.
        if (c >= 0x20 && c != 0x7F) field.push_back(c);
    }
    // Advances by the full width however much was kept, so the next call starts at its own field.
    first += units;
    std::size_t begin = field.find_first_not_of(u' ');
    if (begin == std::u16string::npos) return {};
    return field.substr(begin, field.find_last_not_of(u' ') - begin + 1);
}

}  // namespace

TCard CardFromTextRecord(std::string_view record) {
    TCard card;
    // RecordField indexes without a bounds check and relies on this exact size. A record of
    // another length gives a card with empty fields.
    if (record.size() != VORSK_TEXT_RECORD_SIZE) return card;
    // Shared by the calls below, each moving it on, so their order is the layout: name at unit 0,
    // sex at 15, nation at 16, birth at 18. The reserved units at the end are not read.
    std::size_t unit = 0;
    card.Name = RecordField(record, unit, NameUnits);
    card.Sex = SexField(WideToUtf8(RecordField(record, unit, SexUnits)));
    std::u16string nation = RecordField(record, unit, NationUnits);
    // A record must hold both digits: "7 " is trimmed to one unit and dropped here, though the
    // simulated path accepts "7".
    card.Nation = nation.size() == NationUnits ? NationField(WideToUtf8(nation)) : u"";
    card.Birth = RecordField(record, unit, BirthUnits);
    card.Address = RecordField(record, unit, AddressUnits);
    card.IdNumber = RecordField(record, unit, IdNumberUnits);
    card.Issuer = RecordField(record, unit, IssuerUnits);
    card.ValidFrom = RecordField(record, unit, ValidFromUnits);
    card.ValidTo = RecordField(record, unit, ValidToUnits);
    return card;
}

TCard CardFromSim(const TVorskSim& sim) {
    TCard card;
    // TextField does not trim, so blanks around a simulated value stay in the card, unlike those
    // in a record.
    card.Name = TextField(sim.Name, NameUnits);
    card.Sex = SexField(sim.Sex);
    card.Nation = NationField(sim.Nation);
    card.Birth = TextField(sim.Birth, BirthUnits);
    card.Address = TextField(sim.Address, AddressUnits);
    card.IdNumber = TextField(sim.IdNumber, IdNumberUnits);
    card.Issuer = TextField(sim.Issuer, IssuerUnits);
    card.ValidFrom = TextField(sim.ValidFrom, ValidFromUnits);
    card.ValidTo = TextField(sim.ValidTo, ValidToUnits);
    return card;
}

std::string CardTextRecord(const TCard& card) {
    std::string record;
    record.reserve(VORSK_TEXT_RECORD_SIZE);
    AppendField(record, card.Name, NameUnits);
    AppendField(record, card.Sex, SexUnits);
    AppendField(record, card.Nation, NationUnits);
    AppendField(record, card.Birth, BirthUnits);
    AppendField(record, card.Address, AddressUnits);
    AppendField(record, card.IdNumber, IdNumberUnits);
    AppendField(record, card.Issuer, IssuerUnits);
    AppendField(record, card.ValidFrom, ValidFromUnits);
    AppendField(record, card.ValidTo, ValidToUnits);
    // Fills the reserved tail with blanks, which brings the record to the size CardFromTextRecord
    // demands.
    AppendField(record, u"", ReservedUnits);
    return record;
}

std::string CardText(const TCard& card, TCardText which) {
    std::string text;
    switch (which) {
        case TCardText::Name:
            text = ToCodePage(card.Name);
            break;
        case TCardText::Sex:
            text = SexText(card.Sex);
            break;
        case TCardText::Folk:
            text = FolkText(card.Nation);
            break;
        case TCardText::Birth:
            text = ToCodePage(card.Birth);
            break;
        case TCardText::Addr:
            text = ToCodePage(card.Address);
            break;
        case TCardText::IDNum:
            text = ToCodePage(card.IdNumber);
            break;
        case TCardText::Dep:
            text = ToCodePage(card.Issuer);
            break;
        case TCardText::Begin:
            text = ToCodePage(card.ValidFrom);
            break;
        case TCardText::End:
            text = ToCodePage(card.ValidTo);
            break;
    }
    // CutCodePage returns a prefix of text, so its length alone is enough to shorten the string in
    // place.
    text.resize(CutCodePage(text, MaxCardTextBytes).size());
    return text;
}

std::string_view NationName(int code) {
    // 97 and 98 are tested first because the range check below would turn them into an empty name.
    if (code == 97) return OtherNation;
    if (code == 98) return ForeignDescentNation;
    if (code < 1 || code > static_cast<int>(NationNames.size())) return {};
    return NationNames[static_cast<std::size_t>(code - 1)];
}

std::string_view CutCodePage(std::string_view text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        auto lead = static_cast<unsigned char>(text[end]);
        // A byte from 0x81 to 0xFE starts a two-byte character; as the last byte of the text it
        // has no partner and counts as one.
        std::size_t width = lead >= 0x81 && lead <= 0xFE && end + 1 < text.size() ? 2 : 1;
        // Stops before a character that would not fit whole: three two-byte characters with
        // maxBytes 5 give 4 bytes.
        if (end + width > maxBytes) break;
        end += width;
    }
    return text.substr(0, end);
}
