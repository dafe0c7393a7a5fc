#pragma once
// CORVANE_TRY(expr): passes a failure up unchanged.
//
// `expr` gives a std::expected. On failure the enclosing function returns its
// error (as std::unexpected, so the function's own expected takes it); on
// success the macro's value is the expected's value, moved out (nothing for
// expected<void, E>):
//
//   std::string text = CORVANE_TRY(read_file(path));
//   CORVANE_TRY(write_file_atomic(path, text));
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

}  // namespace corvane::try_detail

#define CORVANE_TRY_CAT_INNER_(a, b) a##b
#define CORVANE_TRY_CAT_(a, b) CORVANE_TRY_CAT_INNER_(a, b)
#define CORVANE_TRY_WITH_(result, ...)                                            \
  __extension__({                                                                 \
    auto&& result = (__VA_ARGS__);                                                \
    if (!result) return std::unexpected(std::move(result).error());               \
    ::corvane::try_detail::take_value(std::move(result));                        \
  })
#define CORVANE_TRY(...) CORVANE_TRY_WITH_(CORVANE_TRY_CAT_(corvane_try_result_, __COUNTER__), __VA_ARGS__)
