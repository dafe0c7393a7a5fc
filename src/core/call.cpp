/*
 * Reads a call's JSON arguments into typed values and runs command bodies in their forms, so that
 * every path ends in an answer. The argument readers share find_arg and read_required, which give
 * back the shell's refusal text naming the key and the command. The run_* forms wrap the body so
 * that a thrown exception becomes either the shell's plain refusal (inline, task) or a
 * CommandError with the given code (step, job). A job runs its body through spawn_blocking and
 * passes the outcome through a shared Outcome to a second callback, which runs after() first and
 * then answers.
 */
#include "core/call.hpp"

#include <exception>
#include <limits>

#include "core/runtime.hpp"

namespace corvane {

using nlohmann::json;

void Call::answer(const CommandResult& result) const {
  // Success resolves with the JSON value; failure rejects with the CommandError.
  if (result)
    reply->resolve(*result);
  else
    reply->reject(result.error());
}

// Example: a missing "id" in command "launch" gives "invalid args `id` for command `launch`:
// missing required key".
std::string arg_error(const Call& call, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " +
         std::string(problem);
}

namespace {

const json* find_arg(const Call& call, std::string_view key) {
  // Args that are not an object (an array, null, a scalar) hold no keys, so every lookup misses
  // and the required readers report the key as missing.
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

template <class T, class Check, class Get>
std::expected<T, std::string> read_required(const Call& call, std::string_view key,
                                            std::string_view expected_kind, Check check, Get get) {
  const json* value = find_arg(call, key);
  // A missing key is reported before any kind check; a present null fails the check instead and is
  // reported as "found null".
  if (value == nullptr) return std::unexpected(arg_error(call, key, "missing required key"));
  if (!check(*value))
    return std::unexpected(
        arg_error(call, key, "expected " + std::string(expected_kind) + ", found " +
                                 std::string(value->type_name())));
  // get runs only after check has passed, so it may assume the value's kind.
  return get(*value);
}

}  // namespace

std::expected<std::string, std::string> arg_string(const Call& call, std::string_view key) {
  return read_required<std::string>(
      call, key, "a string", [](const json& v) { return v.is_string(); },
      [](const json& v) { return v.get<std::string>(); });
}

std::expected<bool, std::string> arg_bool(const Call& call, std::string_view key) {
  return read_required<bool>(
      call, key, "a boolean", [](const json& v) { return v.is_boolean(); },
      [](const json& v) { return v.get<bool>(); });
}

std::expected<std::optional<bool>, std::string> arg_optional_bool(const Call& call,
                                                                  std::string_view key) {
  const json* value = find_arg(call, key);
  // For the optional reader, an absent key and an explicit null both mean "not given"; only a
  // present non-boolean value is refused.
  if (value == nullptr || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean())
    return std::unexpected(arg_error(call, key, "expected a boolean, found " +
                                                    std::string(value->type_name())));
  return std::optional<bool>{value->get<bool>()};
}

std::expected<std::uint32_t, std::string> arg_u32(const Call& call, std::string_view key) {
  return read_required<std::uint32_t>(
      call, key, "an unsigned 32-bit integer",
      [](const json& v) {
        // Whole numbers only: a fraction, a string or a negative number is refused.
        if (v.is_number_unsigned())
          return v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
        // Parsed negative integers are stored as signed, so this branch bounds them to
        // 0..4294967295. Example: 4294967296 fails the unsigned branch, -1 fails here, and 1.5 is
        // a float that reaches false.
        if (v.is_number_integer()) {
          auto n = v.get<std::int64_t>();
          return n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
        }
        return false;
      },
      [](const json& v) { return static_cast<std::uint32_t>(v.get<std::int64_t>()); });
}

std::expected<json, std::string> arg_any(const Call& call, std::string_view key) {
  // Any present value passes, null included; only an absent key is refused.
  return read_required<json>(
      call, key, "a value", [](const json&) { return true; }, [](const json& v) { return v; });
}

std::string missing_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {
constexpr const char* kNoResultText = "the command ended without a result";
}  // namespace

std::string current_exception_text() {
  try {
    // Rethrowing the exception being handled lets one set of catch clauses tell std::exception
    // apart from other thrown values; with no exception active, throw; calls std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // A thrown value that is not a std::exception carries no text, so the fixed no-result text is
    // used.
    return kNoResultText;
  }
}

void reject_with_current_exception(const Call& call, ErrorCode code) {
  call.reply->reject(command_error_new(code, current_exception_text()));
}

namespace {

// Answers with what body returns, or with the shell's refusal when it throws.
void answer_guarded(const Call& call, const Body& body) {
  try {
    // The try also covers answer itself, so a throw while resolving or rejecting is turned into a
    // refusal too.
    call.answer(body(*call.services));
  } catch (...) {
    call.reply->refuse(current_exception_text());
  }
}

// The hook that runs before a job's answer; what it throws must not cost the
// call its answer.
void run_after(const std::function<void()>& after) {
  try {
    // Anything the hook throws is swallowed, so the answer step after it is still reached.
    if (after) after();
  } catch (...) {
  }
}

}  // namespace

// Runs on the caller's thread, so the call is answered before run_inline returns.
void run_inline(Call call, const Body& body) { answer_guarded(call, body); }

void run_task(Call call, Body body) {
  Runtime& runtime = call.services->runtime;
  // The call and the body are moved into the task; the answer comes later from the runtime, not
  // from this function.
  runtime.spawn([call = std::move(call), body = std::move(body)] { answer_guarded(call, body); });
}

void run_task_step(Call call, Step step, ErrorCode code) {
  Runtime& runtime = call.services->runtime;
  runtime.spawn([call = std::move(call), step = std::move(step), code] {
    try {
      // The step must answer the call or hand it to a job itself; when it returns normally,
      // nothing here answers.
      step(call);
    } catch (...) {
      reject_with_current_exception(call, code);
    }
  });
}

void run_optional_job(Call call, OptionalBody body, ErrorCode code, std::function<void()> after) {
  try {
    Runtime& runtime = call.services->runtime;
    // What the job leaves: an answer; or none because the body chose to send
    // none (silent); or none at all when the job broke down past its own catch.
    struct Outcome {
      std::optional<CommandResult> result;
      bool silent = false;
    };
    // Shared because the job callback and the completion callback both reach it at different
    // times, and neither of them alone owns it.
    auto outcome = std::make_shared<Outcome>();
    runtime.spawn_blocking(
        [outcome, body = std::move(body), services = call.services, code] {
          try {
            auto result = body(*services);
            // An empty optional from the body marks the outcome silent, so the completion callback
            // sends nothing.
            if (result)
              outcome->result = std::move(*result);
            else
              outcome->silent = true;
          } catch (...) {
            outcome->result = std::unexpected(command_error_new(code, current_exception_text()));
          }
        },
        [outcome, call, after, code] {
          // after runs before the silent check, so the hook runs even when no answer is sent.
          run_after(after);
          if (outcome->silent) return;
          try {
            // result is still empty only when the job never filled it; the call is then rejected
            // with the fixed no-result text.
            if (outcome->result)
              call.answer(*outcome->result);
            else
              call.reply->reject(command_error_new(code, kNoResultText));
          } catch (...) {
            reject_with_current_exception(call, code);
          }
        });
  } catch (...) {  // no thread for the job, or nothing to run it with
    // The hook runs on this path too, then the call is rejected with the text of the exception
    // that stopped the job from starting.
    run_after(after);
    reject_with_current_exception(call, code);
  }
}

void run_job(Call call, Body body, ErrorCode job_error_code, std::function<void()> after) {
  // The body's result is always wrapped in an engaged optional, so a job started through run_job
  // is never silent.
  run_optional_job(
      std::move(call),
      [body = std::move(body)](Services& services) -> std::optional<CommandResult> { return body(services); },
      job_error_code, std::move(after));
}

void run_task_with_job(Call call, Body body, ErrorCode job_error_code) {
  Runtime& runtime = call.services->runtime;
  // mutable lets the captured call and body be moved into run_job instead of copied.
  runtime.spawn([call = std::move(call), body = std::move(body), code = job_error_code]() mutable {
    run_job(std::move(call), std::move(body), code);
  });
}

}  // namespace corvane
