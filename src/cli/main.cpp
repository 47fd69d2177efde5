/*
 * Does process-wide setup, then returns the front end's exit status.
 */
#include <string>
#include <vector>

#include "app/host_stderr.h"
#include "app/termination.h"
#include "cli/cli.h"

int main(int argc, char** argv) {
  xov::host_stderr::keep_libraries_off();
  xov::termination::watch();
  // parse_args expects no program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  return xov::cli::main(args);
}
