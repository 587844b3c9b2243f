// The output of a driver that writes one JSON value a line.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace zeph::test {

// Each line's value; a line that is not JSON fails the test and is left out.
inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    try {
      lines.push_back(nlohmann::json::parse(l));
    } catch (const nlohmann::json::exception&) {
      ADD_FAILURE() << "not JSON: " << l;
    }
  }
  return lines;
}

}  // namespace zeph::test
