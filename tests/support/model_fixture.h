// A fixture for the tests of the run's model: its process-wide tables as at start-up
// around every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace support {

// The model's tables are process-wide: every test starts and ends with them as they are
// at start-up, and each input is counted into freshly cleared tables.
class ModelFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { reachback::model::build_cost_table(); }
  void SetUp() override { reachback::model::clear_contexts(); }
  void TearDown() override { reachback::model::clear_contexts(); }

  static void count_and_normalise(const std::vector<std::uint8_t>& input) {
    reachback::model::clear_contexts();
    reachback::model::count_contexts(input.data(), static_cast<std::uint32_t>(input.size()));
    reachback::model::normalise_contexts();
  }
};

}  // namespace support
