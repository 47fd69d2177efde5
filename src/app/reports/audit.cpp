#include "app/reports/audit.h"

#include <stdexcept>

namespace xov {

Json build_audit_report(const std::string&, const std::string&, const std::string&, Timestamp,
                        const Json&, long long, bool, const Json&) {
  throw std::logic_error("not built yet");
}

}  // namespace xov
