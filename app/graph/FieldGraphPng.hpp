#pragma once

#include <string>

#include "app/graph/FieldGraphViewController.hpp"

namespace humvolt {

// Renders the field graph screen as it stands (the chart with its grid and
// trace, and below it the x, y, z and length read-outs) into a PNG file a
// person can open. Returns "" on success, else why the file was not written.
// Main thread (it reads the screen's controls).
std::string WriteFieldGraphPng(const FieldGraphViewController& screen, const std::string& path);

}  // namespace humvolt
