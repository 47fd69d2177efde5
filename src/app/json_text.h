#pragma once
// The JSON text the engine writes: the result line on standard output and
// the audit report file. Both list members in insertion order and spell
// scalars and escapes alike; they differ in layout and in how they write
// characters outside ASCII. And the one JSON reader of a text that a host
// wrote, the findings file.

#include <array>
#include <string>
#include <string_view>

#include "app/models.h"

namespace xov {

// The text of a double as every JSON the engine writes shows it: the
// shortest form that reads back as the same value, always with a decimal
// point or an exponent, the exponent form below 1e-4 and from 1e16 on
// (72.0, 56.7, 1e-05, 1e+16).
std::string format_double(double value);

namespace json_text {
// null, true, false, an integer as it is, a float by format_double; throws
// std::invalid_argument for strings and containers.
std::string scalar(const Json& value);
// JSON's two-character escape of an ASCII character: a backslash before '"'
// and '\\', or before b, f, n, r, t for their control characters; empty when
// it has none.
std::string_view short_escape(char c);
// A backslash, 'u' and the four lower-case hex digits of a UTF-16 code unit.
std::array<char, 6> unicode_escape(unsigned unit);

// One line: ", " and ": " separators; every character outside printable
// ASCII escaped, as \u and four hex digits (a surrogate pair beyond U+FFFF,
// U+FFFD for a byte that is not UTF-8).
std::string one_line(const Json& value);

// Indented: every member and element on a line of its own indented by two
// spaces per level, "{}" and "[]" for empty containers, no line break at the
// end; UTF-8 with characters outside ASCII as themselves (only '"', '\\'
// and U+0000-U+001F escaped).
std::string indented(const Json& value);

// Which members of the elements of the outermost array `parse` builds.
using MemberFilter = bool (*)(std::string_view key);

// The value of a JSON text, as Json::parse gives it (the same value, member
// order and exceptions; a repeated member keeps its first place and its last
// value), in time linear in the text: an object finds a repeated member
// through an index once it has more than a few, where Json::parse compares
// each new member with every earlier one. With `keep`, a member of an
// object that is an element of the outermost array is built only when keep
// says so; the others are read past and cost no memory.
Json parse(std::string_view text, MemberFilter keep = nullptr);

}  // namespace json_text

}  // namespace xov
