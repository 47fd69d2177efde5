#pragma once
// The synthetic one-page test document: one invented example of every kind
// of personal data the text detectors look for, a fictitious name, a
// simulated signature stroke and a QR code, drawn with libharu (standard
// Helvetica fonts in WinAnsiEncoding, so every line extracts exactly) and
// libqrencode. Analysing and redacting it exercises the whole engine without
// real personal data.

#include <string>

namespace xov {

// The e-mail address on the fixture's fourth line and the URL its QR code
// encodes; both on domains reserved for examples.
inline constexpr const char* kFixtureEmail = "persona.ficticia@example.org";
inline constexpr const char* kFixtureQrUrl = "https://example.org/xov-qel/fixture";

// Writes the fixture PDF to `output` and returns `output` unchanged.
//
// Missing parent folders are created. The document is built in memory and
// the file is written only at the end, through a temporary file in the same
// folder renamed over `output`: an existing file is replaced whole, and on
// any failure neither a partial output nor any other file beside it is left
// (an existing output stays as it was). If `output` is a symbolic link, the
// link itself is replaced, not the file it points to. The name need not end
// in ".pdf".
//
// Throws std::system_error when the folders or the file cannot be written
// and std::runtime_error when libharu or libqrencode fail; the messages are
// Spanish, for the host to show.
std::string create_fixture_pdf(const std::string& output);

}  // namespace xov
