#pragma once
// What of a member card request the daily log may show. A card's secrets travel in the
// values Value2 to Value4 of a "WriteMemberCard" request (positions 2 to 4), so those never
// reach the log, also when the PMS misspells the type or leaves it out: positions 2 to 4 are
// masked in every request but a readable "ReadMemberCard" with its option at position 1
// (whose position 2 is the channel). Each masked text becomes "******", whatever its length.
// Pure functions on code-page text; thread-safe.

#include <string>
#include <string_view>

class TXmlDocument;

// The fixed text in place of a masked one.
inline constexpr std::string_view MaskedText = "******";

// A request that was read: its text with the content of the root element's children at
// positions 2, 3 and 4 masked (an element's content between its tags, nested markup
// included; the content of a comment, CDATA section or other markup; a text run), the rest
// as it came. An element closed by its own tag has no content and stays as it is. Anything
// but blanks after the root element becomes "******".
std::string MaskReadableRequest(const TXmlDocument& document);

// A request that cannot be read as a document: its text with the content of every child of
// the root element from position 2 on masked the same way, as far as the children can be
// told apart; when they cannot (a child that does not end, a close tag that belongs to
// nothing), everything after the root element's start tag becomes "******", as does any
// text after the root's close tag. A text without a whole start tag becomes "******".
std::string MaskUnreadableRequest(std::string_view text);
