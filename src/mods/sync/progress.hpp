#pragma once
// The "mods-progress" event and its 100 ms throttle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

class Shell;

struct ModsProgress {
  std::string phase;  // "check" or "download"
  std::string file;   // "" with "check"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The event's payload, keys in the order phase, file, done, total.
nlohmann::ordered_json mods_progress_value(const ModsProgress& progress);

// One synchronisation's sender. The time of the last event starts at construction
// (the start of the job). A "download" event is dropped when less than 100 whole
// milliseconds passed since the last event sent, unless done equals total.
class ProgressEmitter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressEmitter(Shell* shell, Clock clock = {});

  void emit(const ModsProgress& progress);

 private:
  Shell* shell_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace corvane
