#pragma once
// Fingerprints and display masks of personal values. Both are pure.

#include <string>
#include <string_view>

namespace xov {

// First 16 lower-case hex digits of SHA-256 of the UTF-8 text
// ("abc" -> "ba7816bf8f01cfea"). Throws on text holding a surrogate.
std::string stable_hash(std::string_view value);

// Display form of a value that keeps only a small, type-dependent part of it:
//   RUT       12.345.678-5     -> 12.***.***-5
//   correo    usuario@dominio  -> us***@dominio
//   telefono  +56 9 1234 5678  -> ***5678
//   otherwise abcd             -> abc***   (3 code points or fewer: ***)
// White space around the value is ignored; a blank value masks to "".
std::string mask_value(std::string_view kind, std::string_view value);

}  // namespace xov
