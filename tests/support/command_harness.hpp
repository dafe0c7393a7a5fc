#pragma once
// Runs commands the way the shell does, against a real AppState and Runtime, with
// a shell stand-in that records what the launcher asked of it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/call.hpp"
#include "core/dispatcher.hpp"
#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "core/shell_api.hpp"
#include "model/app_state.hpp"

namespace corvane::test {

class RecordingShell : public Shell {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::string payload_text;  // as sent, members in their order
  };

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void minimize_main() override;
  void unminimize_main() override;
  void focus_main() override;
  void exit(int status) override;
  std::expected<void, std::string> restart() override;
  std::expected<void, std::string> open_external(std::string_view target) override;
  std::optional<std::filesystem::path> choose_folder(std::string_view title) override;
  std::expected<std::optional<std::filesystem::path>, std::string> choose_file(
      std::string_view title, const std::vector<FileFilter>& filters) override;
  std::expected<void, std::string> open_window(SecondWindow spec) override;

  // What the stand-in answers.
  std::optional<std::filesystem::path> folder_answer;
  std::expected<std::optional<std::filesystem::path>, std::string> file_answer = std::nullopt;
  std::optional<std::string> open_error;
  // emit throws a value that is no std::exception (a shell failing in an
  // unforeseen way).
  std::atomic<bool> throw_on_emit{false};
  std::optional<std::string> restart_error;
  // restart execs "APPIMAGE" in place of the test, as the window shell does; only
  // for files that cannot start, whose exec fails and returns.
  std::atomic<bool> restart_execs{false};

  // What it was asked (copies, taken under the lock).
  std::vector<Event> events() const;
  // The name of every emit, also of those that throw_on_emit made fail.
  std::vector<std::string> attempted_events() const;
  std::vector<std::string> calls() const;  // "minimize_main", "open_external:<target>", ...
  std::vector<std::string> titles() const;  // chooser titles
  std::vector<FileFilter> filters() const;  // the last file chooser's filters
  // Waits until an event with the name has arrived; false on time-out.
  bool wait_for_event(const std::string& name, std::chrono::milliseconds timeout);

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> attempted_events_;
  std::vector<std::string> calls_;
  std::vector<std::string> titles_;
  std::vector<FileFilter> filters_;
};

// The outcome of one call.
struct Answer {
  enum class Kind { value, error, refused, none } kind = Kind::none;
  nlohmann::json value;   // the value, or the error as {"code","message"}
  std::string text;       // the refusal text
  std::string value_text;  // the answer as sent, members in their order

  bool ok() const { return kind == Kind::value; }
  std::string code() const { return kind == Kind::error ? value.value("code", "") : ""; }
  std::string message() const { return kind == Kind::error ? value.value("message", "") : ""; }
};

// A command body's result as the page would receive it.
Answer answer_of(const CommandResult& result);

class Harness {
 public:
  explicit Harness(std::vector<ServerConfig> catalog, Settings settings = default_settings());
  ~Harness();

  AppState& state() { return *state_; }
  RecordingShell& shell() { return shell_; }
  Runtime& runtime() { return *runtime_; }
  Services& services() { return services_; }
  // The built-in endpoints until a test points them at its loopback peers.
  Endpoints& endpoints() { return endpoints_; }
  CommandTable& table() { return table_; }

  // Dispatches through `table()` and waits for the answer. A name the table does
  // not route answers Kind::refused with the shell's not-found text.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Dispatches the same way without waiting: the answer arrives in the future
  // (at once for a name the table does not route; a call the launcher drops
  // without an answer leaves a broken promise).
  std::future<Answer> send(const std::string& name, nlohmann::json args = nlohmann::json::object());

 private:
  std::unique_ptr<AppState> state_;
  RecordingShell shell_;
  std::unique_ptr<Runtime> runtime_;
  Endpoints endpoints_ = built_in_endpoints();
  Services services_;
  CommandTable table_;
};

// The built-in two-server catalog shape, with loopback addresses.
std::vector<ServerConfig> sample_catalog();

}  // namespace corvane::test
