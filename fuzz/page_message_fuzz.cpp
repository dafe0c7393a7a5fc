// Feeds hostile text to the reader of the page's bridge messages, as the window
// hands it over, and what it accepts to the command lookup and the argument
// readers; every refusal is written as the bridge sends it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/dispatcher.hpp"
#include "core/json_text.hpp"
#include "core/page_message.hpp"

namespace {

class Refusals final : public corvane::Responder {
 public:
  void resolve(nlohmann::ordered_json) override {}
  void reject(const corvane::CommandError&) override {}
  void refuse(std::string text) override { (void)corvane::dump_json(nlohmann::json(std::move(text))); }
};

constexpr std::string_view kSecret = "5ecret";
// Every argument name the commands read.
constexpr std::string_view kKeys[] = {"id",   "value", "both", "proxy", "file", "from", "to",
                                      "key",  "name",  "url",  "slug",  "scope", "password"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = corvane::read_page_message(std::string_view(reinterpret_cast<const char*>(data), size),
                                            kSecret);
  if (!message) return 0;
  (void)corvane::match_command(message->name);
  corvane::Call call;
  call.name = message->name;
  call.args = std::move(message->args);
  call.reply = std::make_shared<Refusals>();
  for (std::string_view key : kKeys) {
    (void)corvane::read_args(call, corvane::string_arg(key));
    (void)corvane::read_args(call, corvane::bool_arg(key));
    (void)corvane::read_args(call, corvane::optional_bool_arg(key));
    (void)corvane::read_args(call, corvane::u32_arg(key));
    (void)corvane::read_args(call, corvane::any_arg(key));
  }
  return 0;
}
