#pragma once

#include "Protocol.h"

#include <QString>

namespace nerit {

// The value of one hexadecimal digit, either case; -1 for any other character.
[[nodiscard]] int HexDigitValue(QChar c);

// "'%s' is not a valid integer value": the one wording for every number that does not read.
[[nodiscard]] QString NotAnIntegerMessage(const QString &text);

// A whole decimal number: leading blanks and a sign allowed, nothing after the digits.
// Throws Failure with NotAnIntegerMessage.
[[nodiscard]] int StrToInt(const QString &text);

// The error box text: a full stop is added when the last character sorts after ".".
[[nodiscard]] QString WithFullStop(const QString &message);

// Address edits hold twelve places, three per group, blanks as spaces.
inline constexpr int AddressPlaces = 12;
inline constexpr int GroupPlaces = 3;

// Group n (0..3) of an address text at its fixed places, blanks at both ends removed;
// a group beyond the end of the text is empty.
[[nodiscard]] QString GroupText(const QString &addressText, int group);

// Reads a group as a number; throws Failure when it is not one or more digits, or
// when it is above 255 (a byte nobody typed would otherwise be sent).
// `what` names the field in the message for a group above 255.
[[nodiscard]] std::uint8_t ReadGroup(const QString &addressText, int group, const QString &what);
[[nodiscard]] Ipv4Bytes ReadAddressText(const QString &addressText, const QString &what);
// Throws for the first group that reads as a number above 255; groups that do not read
// at all are left for ReadGroup to report at their turn.
void RequireGroupsInRange(const QString &addressText, const QString &what);

// Reads pair n (0..5) of a MAC text from character 3n: one or two hexadecimal digits.
[[nodiscard]] std::uint8_t ReadPair(const QString &macText, int pair);
[[nodiscard]] MacBytes ReadMacText(const QString &macText);

// The text followed by as many spaces as it lacks of the width.
[[nodiscard]] QString PadRight(const QString &text, int width);

// The twelve places for a dotted list cell: each of the first four parts padded to three.
[[nodiscard]] QString AddressTextOfCell(const QString &cell);

// The address as the web page launch uses it: the groups, trimmed, joined by ".".
[[nodiscard]] QString PageAddress(const QString &addressText);

} // namespace nerit
