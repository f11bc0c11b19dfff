#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace humvolt {

// Runs the humvolt program in-process with its state under a temp
// HUMVOLT_HOME and a bundle of stand-in resources. Each run's output lands in
// out_ and err_; files_ is a scratch directory for traces and outputs.
class HumvoltRunFixture : public testing::Test {
 protected:
  HumvoltRunFixture();
  ~HumvoltRunFixture() override;

  // Runs the program with `args` (plus "--resources" with the stand-in
  // bundle unless `withBundle` is false) and returns its exit status.
  int run(std::vector<std::string> args, bool withBundle = true);

  TempDir home_;
  TempDir bundle_;
  TempDir files_;
  std::string out_;
  std::string err_;
};

}  // namespace humvolt
