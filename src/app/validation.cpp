#include "app/validation.h"

#include <stdexcept>

namespace xov {

Json validate_redacted_pdf(const std::string&, const Json&) {
  throw std::logic_error("not built yet");
}

}  // namespace xov
