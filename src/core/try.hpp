#pragma once
// CORVANE_TRY(expr): passes a failure up unchanged.
// CORVANE_TRY_OR(expr, convert): passes it up as convert(error).
//
// `expr` gives a std::expected. On failure the enclosing function returns its
// error (as std::unexpected, so the function's own expected takes it); on
// success the macro's value is the expected's value, moved out (nothing for
// expected<void, E>):
//
//   std::string text = CORVANE_TRY(read_file(path));
//   CORVANE_TRY(write_file_atomic(path, text));
//   std::string shown = CORVANE_TRY_OR(read_file(path), error_text);
//
// `convert` is anything callable with the error: a function, a lambda (commas
// and all), or an object such as with_code(ErrorCode::thumbnail). A comma at
// the top level of `expr` (outside parentheses) needs `expr` in parentheses.
//
// A GNU statement expression (g++ and clang); __extension__ keeps -Wpedantic quiet.

#include <expected>
#include <type_traits>
#include <utility>

namespace corvane::try_detail {

template <class Expected>
auto take_value(Expected&& result) {
  using Value = typename std::remove_cvref_t<Expected>::value_type;
  if constexpr (std::is_void_v<Value>)
    return;
  else
    return Value(std::move(*result));
}

template <class Error>
Error&& unchanged(Error&& error) {
  return std::forward<Error>(error);
}

}  // namespace corvane::try_detail

#define CORVANE_TRY_CAT_INNER_(a, b) a##b
#define CORVANE_TRY_CAT_(a, b) CORVANE_TRY_CAT_INNER_(a, b)
#define CORVANE_TRY_WITH_(result, expr, ...)                                                 \
  __extension__({                                                                            \
    auto&& result = expr;                                                                    \
    if (!result) return std::unexpected((__VA_ARGS__)(std::move(result).error()));           \
    ::corvane::try_detail::take_value(std::move(result));                                    \
  })
#define CORVANE_TRY(...)                                                                     \
  CORVANE_TRY_WITH_(CORVANE_TRY_CAT_(corvane_try_result_, __COUNTER__), (__VA_ARGS__),       \
                    ::corvane::try_detail::unchanged)
#define CORVANE_TRY_OR(expr, ...)                                                            \
  CORVANE_TRY_WITH_(CORVANE_TRY_CAT_(corvane_try_result_, __COUNTER__), (expr), __VA_ARGS__)
