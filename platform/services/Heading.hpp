#pragma once

namespace humvolt {

// One heading update: the raw magnetometer vector in microtesla and the time
// it was taken, in seconds on the main queue's clock.
struct Heading {
  double x = 0;
  double y = 0;
  double z = 0;
  double timestamp = 0;
};

// Error codes a heading source can report; 1 is the platform's code for
// "the user denied access".
enum : int { kLocationErrorDenied = 1, kLocationErrorHeadingFailure = 3 };

}  // namespace humvolt
