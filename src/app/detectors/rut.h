#pragma once
// The Chilean RUT: a 7- or 8-digit body and a modulo-11 check character.

#include <string>
#include <string_view>

namespace xov {

class Pattern;

// Candidate RUTs in running text: \b(?:\d{1,2}\.?\d{3}\.?\d{3})\s*[-–\s]\s*[\dkK]\b
extern const Pattern& RUT_PATTERN;

// ASCII digits and K only, upper-cased: "12.345.678-5" -> "123456785";
// "" when fewer than 2 characters remain.
std::string normalize_rut(std::string_view value);
// True when the check character is the modulo-11 one of the body.
bool validate_rut(std::string_view value);
// True when the body is below 50,000,000 (compared by value, any length).
bool is_natural_person_rut(std::string_view value);

}  // namespace xov
