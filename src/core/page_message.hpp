#pragma once
// One message of the page to the command bridge, read from its JSON text:
//   {"s": the run's secret, "k": "invoke" or "op", "n": a name, "a": the arguments}

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

struct PageMessage {
  std::string kind;    // "k", or "" when it is no string
  std::string name;    // "n", likewise
  nlohmann::json args;  // "a", or an empty object when absent
};

// Nothing unless the text is a JSON object whose "s" is the secret.
std::optional<PageMessage> read_page_message(std::string_view text, std::string_view secret);

}  // namespace corvane
