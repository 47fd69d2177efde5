#include "app/detectors/rules.h"

#include <stdexcept>

namespace xov {

const TypeSet DEFAULT_TYPES = {"RUT", "correo"};

std::vector<Finding> detect_findings(pdf::Page&, const std::string&, const TypeSet*, bool) {
  throw std::logic_error("not built yet");
}

std::vector<Finding> detect_region_findings(int, const Json&, const TypeSet*, bool) {
  throw std::logic_error("not built yet");
}

}  // namespace xov
