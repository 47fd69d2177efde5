#pragma once
// The Chilean RUT: a 7- or 8-digit body and a modulo-11 check character
// (a digit or K). The functions take the whole written value (dots,
// separator and white space included) and never fail: unsuitable text gives
// "" or false.

#include <string>
#include <string_view>

#include "app/detectors/pattern.h"

namespace xov {

// Candidate RUTs in running text: a body of 7 or 8 digits with optional dot
// groups, one separator (hyphen, en dash or white space) with white space
// around it, and the check character, standing as a word of its own.
extern const Pattern RUT_PATTERN;

// ASCII digits and K only, upper-cased: "12.345.678-5" -> "123456785";
// "" when fewer than 2 characters remain. Non-ASCII digits are dropped.
std::string normalize_rut(std::string_view value);
// True when the check character is the modulo-11 one of the body (a K
// anywhere but last makes the value invalid).
bool validate_rut(std::string_view value);
// True when the body is below 50,000,000 (compared by value, any length,
// leading zeros ignored). Does not look at the check character.
bool is_natural_person_rut(std::string_view value);

}  // namespace xov
