#pragma once
// One call of a command by the page, and the helpers that read its arguments and
// run its body in the command's form (inline, task, task with job).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/command_error.hpp"

namespace corvane {

struct AppState;
struct Endpoints;
class Shell;
class Runtime;

// The answering channel. Implemented by the shell; callable from any thread; only
// the first answer counts.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(nlohmann::ordered_json value) = 0;
  virtual void reject(const CommandError& error) = 0;
  // The shell's own plain-text refusal (unreadable arguments, unknown command).
  virtual void refuse(std::string text) = 0;
};

// What a command body may reach besides its arguments.
struct Services {
  AppState& state;
  Shell& shell;
  Runtime& runtime;
  const Endpoints& endpoints;
};

struct Call {
  std::string name;
  nlohmann::json args;
  Services* services = nullptr;
  std::shared_ptr<Responder> reply;

  void answer(const CommandResult& result) const;
};

// Argument readers: the value, or the shell's refusal text naming the argument
// and the command.
std::expected<std::string, std::string> arg_string(const Call& call, std::string_view key);
std::expected<bool, std::string> arg_bool(const Call& call, std::string_view key);
std::expected<std::optional<bool>, std::string> arg_optional_bool(const Call& call,
                                                                  std::string_view key);
std::expected<std::uint32_t, std::string> arg_u32(const Call& call, std::string_view key);
std::expected<nlohmann::json, std::string> arg_any(const Call& call, std::string_view key);
// The refusal text for an argument that was found but could not be read.
std::string arg_error(const Call& call, std::string_view key, std::string_view problem);

// One argument a command reads: its key and the reader for its kind.
template <class T>
struct Arg {
  std::string_view key;
  std::expected<T, std::string> (*read)(const Call& call, std::string_view key);
};
inline Arg<std::string> string_arg(std::string_view key) { return {key, &arg_string}; }
inline Arg<bool> bool_arg(std::string_view key) { return {key, &arg_bool}; }
inline Arg<std::optional<bool>> optional_bool_arg(std::string_view key) {
  return {key, &arg_optional_bool};
}
inline Arg<std::uint32_t> u32_arg(std::string_view key) { return {key, &arg_u32}; }
inline Arg<nlohmann::json> any_arg(std::string_view key) { return {key, &arg_any}; }

// Reads a command's arguments in order. The first that cannot be read refuses
// the call with the shell's text (the later ones are not read) and gives
// nothing: the handler returns without starting its body.
//
//   auto args = read_args(call, string_arg("id"), optional_bool_arg("proxy"));
//   if (!args) return;
//   auto [id, proxy] = std::move(*args);
template <class... T>
std::optional<std::tuple<T...>> read_args(const Call& call, const Arg<T>&... args) {
  std::optional<std::string> refusal;
  auto read_one = [&]<class U>(const Arg<U>& arg) -> std::optional<U> {
    if (refusal) return std::nullopt;
    auto value = arg.read(call, arg.key);
    if (!value) {
      refusal = std::move(value.error());
      return std::nullopt;
    }
    return std::move(*value);
  };
  // Braced: read left to right.
  std::tuple<std::optional<T>...> read{read_one(args)...};
  if (refusal) {
    call.reply->refuse(std::move(*refusal));
    return std::nullopt;
  }
  return std::apply([](auto&... value) { return std::tuple<T...>(std::move(*value)...); }, read);
}

std::string missing_command_text(std::string_view name);

// Forms. Each answers the call once with what body returns. A body that throws
// still answers: inline and task bodies with the shell's own refusal carrying
// the exception's text.
using Body = std::function<CommandResult(Services&)>;
void run_inline(Call call, const Body& body);
void run_task(Call call, Body body);
// A task whose step answers the call itself, or hands it to a job (run_job) as
// its last act. When the step throws instead, the call fails with error_code and
// the exception's text, as a job that throws does.
using Step = std::function<void(const Call&)>;
void run_task_step(Call call, Step step, ErrorCode error_code);
// The body runs as one job on the blocking pool; when the job ends without a
// result (an exception escaped it), the call fails with job_error_code and the
// exception's text.
void run_task_with_job(Call call, Body body, ErrorCode job_error_code);
// The job part of run_task_with_job, for a task that has done its own first
// steps: after() runs on the scheduler before the answer. Never throws: when the
// job cannot be started the call fails with job_error_code at once.
void run_job(Call call, Body body, ErrorCode job_error_code,
             std::function<void()> after = {});
// Like run_job, for a body whose empty result means no answer is sent (the
// program is restarting).
using OptionalBody = std::function<std::optional<CommandResult>(Services&)>;
void run_optional_job(Call call, OptionalBody body, ErrorCode job_error_code,
                      std::function<void()> after = {});

// The text of the exception being handled (call inside a catch block).
std::string current_exception_text();
// Fails the call with the code and that text (call inside a catch block).
void reject_with_current_exception(const Call& call, ErrorCode code);

}  // namespace corvane
