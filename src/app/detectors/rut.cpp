#include "app/detectors/rut.h"

#include <stdexcept>

namespace xov {

std::string normalize_rut(std::string_view) { throw std::logic_error("not built yet"); }
bool validate_rut(std::string_view) { throw std::logic_error("not built yet"); }
bool is_natural_person_rut(std::string_view) { throw std::logic_error("not built yet"); }

}  // namespace xov
