/*
 * Turns sync progress into a small JSON object and sends it to the shell as "mods-progress"
 * events. Download events are throttled to one per 100 ms, except those where done equals total.
 * The clock can be injected, and by default the steady clock is used.
 */
#include "mods/progress.hpp"

#include <nlohmann/json.hpp>

#include "core/shell_api.hpp"

namespace corvane {

std::string mods_progress_json(const ModsProgress& progress) {
  auto text = [](const std::string& s) {
    // Invalid UTF-8 in a name becomes replacement characters instead of making the dump throw.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "{\"phase\":" + text(progress.phase) + ",\"file\":" + text(progress.file) +
         ",\"done\":" + std::to_string(progress.done) +
         ",\"total\":" + std::to_string(progress.total) + "}";
}

ProgressEmitter::ProgressEmitter(Shell* shell, Clock clock)
    : shell_(shell), clock_(clock ? std::move(clock) : Clock([] {
        return std::chrono::steady_clock::now();
      })),
      last_(clock_()) {}

void ProgressEmitter::emit(const ModsProgress& progress) {
  auto now = clock_();
  // Only unfinished download events are throttled; any other phase, and any event where done
  // equals total, is always sent.
  if (progress.phase == "download" && progress.done != progress.total &&
      std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() < 100)
    return;
  // last_ moves forward even with no shell, so throttling does not depend on a shell being
  // present.
  last_ = now;
  if (shell_ != nullptr) shell_->emit("mods-progress", nlohmann::ordered_json::parse(mods_progress_json(progress)));
}

}  // namespace corvane
