/*
 * Pins the wire form of command errors: each ErrorCode's token, the JSON object with "code" and
 * "message" built from a code and a text, and with_code, which builds an error from either a text
 * or an OsError. When built from an OsError, only the system's text for its errno reaches the
 * message; the operation and path are dropped.
 */
#include "core/command_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

namespace corvane {
namespace {

// The page branches on these tokens: each code keeps its own, byte for byte.
TEST(ErrorCodeToken, EveryCodeHasItsToken) {
  using enum ErrorCode;
  const std::pair<ErrorCode, const char*> tokens[] = {
      {io, "io"},
      {unknown_server, "unknown_server"},
      {no_access, "no_access"},
      {no_address, "no_address"},
      {no_game, "no_game"},
      {game_running, "game_running"},
      {spawn_failed, "spawn_failed"},
      {not_game_dir, "not_game_dir"},
      {force_close, "force_close"},
      {ping, "ping"},
      {status, "status"},
      {client_settings, "client_settings"},
      {mods_password, "mods_password"},
      {mods_busy, "mods_busy"},
      {mods_sync, "mods_sync"},
      {user_mods, "user_mods"},
      {news_unavailable, "news_unavailable"},
      {article_unavailable, "article_unavailable"},
      {site_unavailable, "site_unavailable"},
      {site_window, "site_window"},
      {no_pictures, "no_pictures"},
      {bad_name, "bad_name"},
      {thumbnail, "thumbnail"},
      {no_update, "no_update"},
      {update_failed, "update_failed"},
      {bad_url, "bad_url"},
      {open_failed, "open_failed"},
  };
  // For example, ping with "x" dumps to {"code":"ping","message":"x"}; the key order, code before
  // message, is part of what is compared.
  for (const auto& [code, token] : tokens) {
    EXPECT_EQ(error_code_token(code), token);
    EXPECT_EQ(command_error_to_json(command_error_new(code, "x")).dump(),
              std::string(R"({"code":")") + token + R"(","message":"x"})");
  }
}

TEST(WithCode, TakesATextOrTheBareSystemText) {
  // with_code returns a callable that accepts either a plain text or an OsError and stamps the
  // chosen code on the result.
  const CommandError from_text = with_code(ErrorCode::thumbnail)("Нет папки для миниатюры");
  EXPECT_EQ(from_text.code, ErrorCode::thumbnail);
  EXPECT_EQ(from_text.message, "Нет папки для миниатюры");

  // ENOSPC gives "No space left on device"; the "write" operation and the "/x/y" path do not
  // appear in the message.
  const CommandError from_os = with_code(ErrorCode::client_settings)(OsError{"write", "/x/y", ENOSPC});
  EXPECT_EQ(from_os.code, ErrorCode::client_settings);
  EXPECT_EQ(from_os.message, "No space left on device");

  // io_command_error gives code io together with the same bare system text.
  const CommandError io = io_command_error(OsError{"open", "/x/y", ENOENT});
  EXPECT_EQ(io.code, ErrorCode::io);
  EXPECT_EQ(io.message, "No such file or directory");
}

}  // namespace
}  // namespace corvane
