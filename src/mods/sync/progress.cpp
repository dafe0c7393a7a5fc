/*
 * Builds the "mods-progress" payload and sends it through the shell, throttling download events
 * with an injectable clock.
 */
#include "mods/sync/progress.hpp"

#include <nlohmann/json.hpp>

#include "core/shell_api.hpp"

namespace corvane {

nlohmann::ordered_json mods_progress_value(const ModsProgress& progress) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = progress.phase;
  out["file"] = progress.file;
  out["done"] = progress.done;
  out["total"] = progress.total;
  return out;
}

ProgressEmitter::ProgressEmitter(Shell* shell, Clock clock)
    : shell_(shell), clock_(clock ? std::move(clock) : Clock([] {
        return std::chrono::steady_clock::now();
      })),
      last_(clock_()) {}

void ProgressEmitter::emit(const ModsProgress& progress) {
  auto now = clock_();
  // Only unfinished download events are throttled; check events and a download whose done equals
  // total always go out. last_ moves only when an event passes, even with no shell.
  if (progress.phase == "download" && progress.done != progress.total &&
      std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() < 100)
    return;
  last_ = now;
  if (shell_ != nullptr) shell_->emit("mods-progress", mods_progress_value(progress));
}

}  // namespace corvane
