/*
 * Gives each test its own home and resource bundle, points HUMVOLT_HOME at the home for the test's
 * life and clears HUMVOLT_RESOURCES, then runs CommandLine::run in-process, keeping its output and
 * error text.
 */
#include "tests/support/HumvoltRunFixture.hpp"

#include <stdlib.h>

#include <sstream>

#include "app/CommandLine.hpp"
#include "tests/support/DetectorBundle.hpp"

namespace humvolt {

HumvoltRunFixture::HumvoltRunFixture() {
  WriteDetectorBundle(bundle_);
  ::setenv("HUMVOLT_HOME", home_.path().c_str(), 1);
  ::unsetenv("HUMVOLT_RESOURCES");
}

HumvoltRunFixture::~HumvoltRunFixture() { ::unsetenv("HUMVOLT_HOME"); }

int HumvoltRunFixture::run(std::vector<std::string> args, bool withBundle) {
  if (withBundle) args.insert(args.end(), {"--resources", bundle_.path()});
  std::ostringstream out;
  std::ostringstream err;
  int status = CommandLine::run(args, out, err, "/nonexistent-default-resources");
  // Streams are fresh per run, so out_ and err_ hold only the latest run.
  out_ = out.str();
  err_ = err.str();
  return status;
}

}  // namespace humvolt
