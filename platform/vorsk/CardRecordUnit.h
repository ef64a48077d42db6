#pragma once
// The card on the simulated reader: its fields as a chip holds them, the 256-byte text
// record the library writes after a read, and the GBK texts of the text functions.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "VorskSimUnit.h"

// Each field holds at most its length in the text record, in UTF-16 code units.
struct TCard {
    std::u16string Name;       // 15
    std::u16string Sex;        // 1: "0", "1", "2", "9" or empty
    std::u16string Nation;     // 2: "01".."99" or empty
    std::u16string Birth;      // 8
    std::u16string Address;    // 35
    std::u16string IdNumber;   // 18
    std::u16string Issuer;     // 15
    std::u16string ValidFrom;  // 8
    std::u16string ValidTo;    // 8
};

// The texts of the text functions, in their order (GetName ... GetEnd).
enum class TCardText { Name, Sex, Folk, Birth, Addr, IDNum, Dep, Begin, End };
inline constexpr std::size_t CardTextCount = 9;

// The card described by the settings; values that are not valid become empty fields.
TCard CardFromSim(const TVorskSim& sim);

// The card in a text record as a reader module gives it (VORSK_TEXT_RECORD_SIZE bytes of
// UTF-16LE): each field without its blank or NUL padding at either end and without control
// characters; a sex or nation code that is not one the card can hold becomes an empty field.
TCard CardFromTextRecord(std::string_view record);

// The text record: exactly VORSK_TEXT_RECORD_SIZE bytes of UTF-16LE, fields padded with blanks.
std::string CardTextRecord(const TCard& card);

// The GBK text of one text function, at most MaxCardTextBytes bytes.
inline constexpr std::size_t MaxCardTextBytes = VORSK_TEXT_BUFFER_SIZE - 1;
std::string CardText(const TCard& card, TCardText which);

// The nation's name (UTF-8, ending in "族") for codes 1..56, 97 (other) and 98 (of foreign
// descent); empty for other codes. Every name ends in "族", which the police handler drops.
std::string_view NationName(int code);

// The longest start of the GBK text that fits in maxBytes without cutting a character.
std::string_view CutCodePage(std::string_view text, std::size_t maxBytes);
