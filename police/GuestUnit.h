#pragma once
// TGuest: the card holder as the police interface hands it to the PMS, and GuestToXml, its
// "Guest" fragment of the police response.

#include <string>

// Twelve code-page texts, all empty in a new guest. A guest read from a device belongs to
// the caller; it is used by one thread at a time.
class TGuest {
public:
    std::string RoomNo;
    std::string EnterTime;
    std::string IdCardTypeID;  // never rendered: the fragment always says 11
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;      // "0" male, "1" otherwise; must be a decimal integer
    std::string SalutationID;  // never rendered: the fragment derives it from GenderID
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};

// The "Guest" element as code-page text: the fields in declared order, each escaped with
// EscapeXmlText, no whitespace between the elements, an empty field as a start tag followed
// by its end tag. SalutationID is GenderID + 1. Throws std::invalid_argument when GenderID
// is not a decimal integer in the 32-bit range (an empty one included). Thread-safe.
std::string GuestToXml(const TGuest& guest);
