/*
 * Lets tests run launcher commands through the real dispatch table and see what the launcher asked
 * of its shell. RecordingShell appends each shell call, emitted event and chooser title to vectors
 * under one mutex, and wakes a condition variable after each change so wait_for_event can block
 * until a named event lands. Harness builds AppState, Runtime, endpoints and Services in member
 * order. call and send route a Call through dispatch_command with a PromiseResponder whose
 * resolve, reject or refuse settles a future Answer once.
 */
#include "support/command_harness.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "core/os_error.hpp"

namespace corvane::test {

// The notification comes after the lock is released, so a woken waiter can take the mutex at once.
// Every recorded change wakes wait_for_event, which then checks its own condition again.
void RecordingShell::record(std::string call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  changed_.notify_all();
}

void RecordingShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  struct EmitFailure {};
  // The flag is read only once, so the recorded attempt, the stored event and the throw all agree
  // even if a test flips the flag meanwhile.
  const bool fail = throw_on_emit;
  {
    std::lock_guard lock(mutex_);
    attempted_events_.emplace_back(event);
    // The payload is stored twice: as nlohmann::json, whose object keys are sorted, and as the
    // dump of the ordered_json, which keeps members in the order they were sent.
    if (!fail) events_.push_back({std::string(event), payload, payload.dump()});
  }
  changed_.notify_all();
  if (fail) throw EmitFailure{};
}

void RecordingShell::minimize_main() { record("minimize_main"); }
void RecordingShell::unminimize_main() { record("unminimize_main"); }
void RecordingShell::focus_main() { record("focus_main"); }
void RecordingShell::exit(int status) { record("exit:" + std::to_string(status)); }
// The call is recorded first, so it appears in calls() even when restart fails. restart_error
// takes precedence over restart_execs, and execv only returns on failure, when its errno becomes
// the error text.
std::expected<void, std::string> RecordingShell::restart() {
  record("restart");
  if (restart_error) return std::unexpected(*restart_error);
  if (restart_execs) {
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage == nullptr) return std::unexpected("restart failed: APPIMAGE is not set");
    char* argv[] = {const_cast<char*>(appimage), nullptr};
    ::execv(appimage, argv);
    return std::unexpected("restart failed: " + errno_text(errno));
  }
  return {};
}

std::expected<void, std::string> RecordingShell::open_external(std::string_view target) {
  record("open_external:" + std::string(target));
  if (open_error) return std::unexpected(*open_error);
  return {};
}

std::optional<std::filesystem::path> RecordingShell::choose_folder(std::string_view title) {
  {
    std::lock_guard lock(mutex_);
    titles_.emplace_back(title);
  }
  record("choose_folder");
  return folder_answer;
}

std::expected<std::optional<std::filesystem::path>, std::string> RecordingShell::choose_file(
    std::string_view title, const std::vector<FileFilter>& filters) {
  {
    std::lock_guard lock(mutex_);
    titles_.emplace_back(title);
    // This is replaced on every call, so filters() reports only the latest chooser's filters.
    filters_ = filters;
  }
  record("choose_file");
  return file_answer;
}

std::vector<FileFilter> RecordingShell::filters() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

std::expected<void, std::string> RecordingShell::open_window(SecondWindow spec) {
  record("open_window:" + spec.label + ":" + spec.url);
  return {};
}

std::vector<RecordingShell::Event> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingShell::attempted_events() const {
  std::lock_guard lock(mutex_);
  return attempted_events_;
}

std::vector<std::string> RecordingShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingShell::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

// The predicate runs under the lock and is checked before any waiting, so an event that arrived
// earlier returns true at once. Only successful emits count, because the search covers events_ and
// not attempted_events_.
bool RecordingShell::wait_for_event(const std::string& name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

// An error answer holds the JSON from command_error_to_json both as value and as its dump, so
// code() and message() can read its fields.
Answer answer_of(const CommandResult& result) {
  if (result) return {Answer::Kind::value, *result, {}, result->dump()};
  auto value = command_error_to_json(result.error());
  return {Answer::Kind::error, value, {}, value.dump()};
}

namespace {

// Turns a responder's single answer into a future: resolve, reject and refuse all go through
// settle.
class PromiseResponder : public Responder {
 public:
  std::future<Answer> future() { return promise_.get_future(); }
  void resolve(nlohmann::ordered_json value) override { settle(answer_of(std::move(value))); }
  void reject(const CommandError& error) override { settle(answer_of(std::unexpected(error))); }
  void refuse(std::string text) override { settle({Answer::Kind::refused, {}, std::move(text), {}}); }

 private:
  void settle(Answer answer) {
    std::lock_guard lock(mutex_);
    // A second answer aborts with a message instead of letting promise_.set_value throw a
    // future_error on some launcher thread. The mutex makes the check and the set one step.
    if (settled_) {
      answered_twice();
    }
    settled_ = true;
    promise_.set_value(std::move(answer));
  }
  [[noreturn]] static void answered_twice() {
    std::fprintf(stderr, "a call was answered twice\n");
    std::abort();
  }
  std::mutex mutex_;
  bool settled_ = false;
  std::promise<Answer> promise_;
};

}  // namespace

// services_ is built from references to state_, shell_, runtime_ and endpoints_, which are
// declared, and so constructed, before it.
Harness::Harness(std::vector<ServerConfig> catalog, Settings settings)
    : state_(std::make_unique<AppState>(std::move(catalog), std::move(settings))),
      runtime_(std::make_unique<Runtime>(4)),
      services_{*state_, shell_, *runtime_, endpoints_} {}

// The Runtime is destroyed first, while the services, endpoints, shell and state it was handed
// still exist. In declaration order it would be destroyed only after services_ and endpoints_.
Harness::~Harness() { runtime_.reset(); }

std::future<Answer> Harness::send(const std::string& name, nlohmann::json args) {
  auto responder = std::make_shared<PromiseResponder>();
  // The future is taken before dispatch, because another thread may set the answer as soon as the
  // command runs.
  auto future = responder->future();
  Call call{name, std::move(args), &services_, responder};
  // A name the table does not route gets a fresh future that is already ready; the responder and
  // its own future are dropped unused.
  if (!dispatch_command(table_, call)) {
    std::promise<Answer> refused;
    refused.set_value({Answer::Kind::refused, {}, missing_command_text(name)});
    return refused.get_future();
  }
  return future;
}

Answer Harness::call(const std::string& name, nlohmann::json args,
                     std::chrono::milliseconds timeout) {
  // The responder is kept here, so a call that is never answered waits out the
  // time-out as such, whenever the launcher lets go of it.
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->future();
  Call call{name, std::move(args), &services_, responder};
  if (!dispatch_command(table_, call)) return {Answer::Kind::refused, {}, missing_command_text(name)};
  // On a time-out the result is a default Answer, whose kind is Kind::none.
  if (future.wait_for(timeout) != std::future_status::ready) return {};
  return future.get();
}

// Builds two entries, "main" and "test", with all addresses and download URLs on the loopback
// interface.
std::vector<ServerConfig> sample_catalog() {
  ServerConfig main{"main", "Игровой сервер", "127.0.0.1", "127.0.0.2",
                    "http://127.0.0.1:1/mods/download/Brindlemoor-mods.zip",
                    "0000000000000000000000000000000000", false, true, false};
  ServerConfig test{"test", "Тестовый сервер", "127.0.0.1:9020", std::nullopt,
                    "http://127.0.0.1:1/api/v1/servers/demo-local/client-mods/archive",
                    std::nullopt, true, false, true};
  return {main, test};
}

}  // namespace corvane::test
