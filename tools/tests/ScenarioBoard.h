// A scenario board by name, for the view tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Scenarios.h"

namespace views_test {

inline sim::Board Scenario(const std::string &name) {
  for (auto &[n, b] : sim::ScenarioBoards()) {
    if (n == name) {
      return b;
    }
  }
  ADD_FAILURE() << "no scenario " << name;
  return {};
}

}  // namespace views_test
