#include "app/fixtures.h"

#include <stdexcept>

namespace xov {

std::string create_fixture_pdf(const std::string&) { throw std::logic_error("not built yet"); }

}  // namespace xov
