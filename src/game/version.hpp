#pragma once
// The game's version, as the game itself reports it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/guarded.hpp"
#include "model/app_state.hpp"

namespace corvane {

// The game's process is asked whether it has ended at once and then once per
// poll interval; a wait ends early when it ends.
inline constexpr std::chrono::milliseconds kVersionPoll{50};

// The first non-empty trimmed line of "<folder>/Vintagestory --version" when it
// exits 0 within 10 s. Tests may lengthen the poll interval.
std::optional<std::string> query_game_version(const std::filesystem::path& game_folder,
                                              std::chrono::milliseconds interval = kVersionPoll);

// The version of `folder` through the single-entry cache: the slot's answer when
// it holds this folder (a failed query included), else a query whose answer
// replaces the slot. The lock is held for the whole query, so the game is never
// run twice at once for its version.
std::optional<std::string> cached_game_version(Guarded<GameVersionSlot>& cache,
                                               const std::string& folder);

// Runs cached_game_version for `folder` on a thread of its own, and returns once
// that thread holds the cache lock: whoever asks for the version meanwhile waits
// for this query instead of starting another. The cache must outlive the thread.
// Nothing when no thread can be started.
std::optional<std::thread> start_game_version_query(Guarded<GameVersionSlot>& cache,
                                                    std::string folder);

}  // namespace corvane
