// Helpers of the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/TestSupport.h"

// The fixture root is a build-time macro, so tests find their files whatever the working
// directory.
inline std::vector<uint8_t> FilterFixture(const std::string& name) {
  return ReadBytes(std::string(KV_FIXTURE_DIR) + "/filters/" + name);
}

using B = std::vector<uint8_t>;

// Copies by the view's length, so a text with a zero byte inside arrives whole.
inline std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}
