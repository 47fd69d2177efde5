#pragma once
// Code-point text helpers shared by the whole engine. Lengths, offsets and
// prefixes in the engine count code points, never bytes; these helpers are
// the one place where UTF-8 and UTF-32 meet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xov::text {

// Decodes UTF-8; every invalid byte sequence becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
// Encodes code points as UTF-8. Lone surrogates are encoded as U+FFFD
// unless `strict` is set, in which case they throw std::runtime_error.
std::string to_utf8(std::u32string_view text, bool strict = false);
std::string to_utf8(char32_t c);
// True when `utf8` is well-formed UTF-8 without surrogate code points.
bool is_valid_utf8(std::string_view utf8);
// Number of code points in well-formed UTF-8.
std::size_t length(std::string_view utf8);

// The engine's white-space set: U+0009-U+000D, U+001C-U+001F, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool is_space(char32_t c);
// Unicode decimal digit (general category Nd).
bool is_decimal(char32_t c);
// Word character: letters (Lu, Ll, Lt, Lm, Lo), numbers (Nd, Nl, No) or '_'.
// Combining marks are not word characters.
bool is_word(char32_t c);

std::u32string_view trim(std::u32string_view text);
std::string trim(std::string_view utf8);

// Whether `text` holds one of the Latin ligature characters U+FB00-U+FB06
// (ff, fi, fl, ffi, ffl, long s t, st), which text layers of typeset
// documents carry for the letters they join.
bool has_ligatures(std::u32string_view text);
// `text` with each of those ligatures written as its letters (its
// compatibility decomposition; nothing else changes), and in `origin`, for
// each code point of the result, the offset in `text` of the one it comes
// from (the letters of one ligature share its offset).
std::u32string expand_ligatures(std::u32string_view text, std::vector<std::size_t>& origin);

// A finite decimal number written as text: an optional sign, digits with an
// optional fraction and exponent, white space around it allowed ("2.5",
// " -1e3 "). Empty for anything else, infinities, NaN and values beyond the
// double range included.
std::optional<double> parse_decimal(std::string_view text);

// A whole decimal number written as text: an optional sign and the digits
// 0-9, white space around it allowed (" -12 "). Empty for anything else.
// Magnitudes beyond the 64-bit range saturate to its ends; `saturated`, when
// given, is set to whether that happened.
std::optional<std::int64_t> parse_whole(std::string_view text, bool* saturated = nullptr);

// Full Unicode lower-casing (language-neutral), as the similar keys use it.
std::string lower(std::string_view utf8);

// One character lower-cased without its accent or the tilde of "ñ"
// ("Á" -> "a", "ñ" -> "n"); typographic apostrophes become "'". For
// comparing words as people write them with or without accents.
char32_t fold_letter(char32_t c);

}  // namespace xov::text
