/*
 * Starts the termination watch before the front end runs on the arguments.
 */
#include <string>
#include <vector>

#include "app/termination.h"
#include "cli/cli.h"

int main(int argc, char** argv) {
  xov::termination::watch();
  std::vector<std::string> args(argv + 1, argv + argc);
  return xov::cli::main(args);
}
