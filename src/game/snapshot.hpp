#pragma once
// The state snapshot the page draws from.

#include <string>

#include <nlohmann/json.hpp>

#include "model/app_state.hpp"

namespace corvane {

// The snapshot with its fixed member order. Takes and releases the AppState locks
// itself: call it holding none of them.
nlohmann::ordered_json state_snapshot(AppState& state);

}  // namespace corvane
