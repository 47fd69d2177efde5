#pragma once
// The synthetic one-page test document.

#include <string>

namespace xov {

// Writes the fixture PDF to `output` (parent folders created) and returns it.
std::string create_fixture_pdf(const std::string& output);

}  // namespace xov
