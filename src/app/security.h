#pragma once
// Fingerprints and display masks of personal values, and the secret key of
// the fingerprints that leave the engine in its audit reports.

#include <optional>
#include <string>
#include <string_view>

namespace xov {

// First 16 lower-case hex digits of SHA-256 of the UTF-8 text
// ("abc" -> "ba7816bf8f01cfea"). Throws on text holding a surrogate.
// Anyone can compute it: it keys the analysis's groups of similar findings,
// never a value written to a file.
std::string stable_hash(std::string_view value);

// First 16 lower-case hex digits of HMAC-SHA-256 of the UTF-8 text under
// `key` (any bytes). Throws on text holding a surrogate. A personal value
// has too few forms for an unkeyed hash to hide it (with its mask beside
// it, a RUT or a phone number is found again in seconds); without the key
// nobody can try values against this one.
std::string keyed_hash(std::string_view key, std::string_view value);

// The key of this installation's audit fingerprints, read once per process:
// the bytes of `audit_key_path()`, a file made on first use from 32 random
// bytes, readable by its owner only. Copying the file to another machine
// gives it the same fingerprints. When the file can be neither read nor
// made, a random key that lasts for this process: the fingerprints of one
// report can still be compared with each other, and with nothing else.
std::string audit_key();

// "$XDG_CONFIG_HOME/xov-qel-engine/audit.key", or "$HOME/.config/..." when
// XDG_CONFIG_HOME is unset, empty or relative; nothing when neither gives
// an absolute folder.
std::optional<std::string> audit_key_path(const char* xdg_config_home, const char* home);

// The key held in the file at `path`, made there first when it does not
// exist (its folder and the folder above made owner-only when missing; the
// file appears whole or not at all, also when two runs make it at once).
// Nothing when it cannot be read or made, or holds fewer than 16 bytes (a
// file that is not a key is left as it is).
std::optional<std::string> read_or_make_key(const std::string& path);

// Display form of a value that keeps only a small, type-dependent part of it:
//   RUT       12.345.678-5     -> 12.***.***-5
//   correo    usuario@dominio  -> us***@dominio
//   telefono  +56 9 1234 5678  -> ***5678
//   otherwise abcd             -> abc***   (3 code points or fewer: ***)
// White space around the value is ignored; a blank value masks to "".
std::string mask_value(std::string_view kind, std::string_view value);

}  // namespace xov
