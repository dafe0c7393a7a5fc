#include "core/spawn.hpp"

extern char** environ;

namespace corvane {

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    out.emplace_back(*entry);
  return out;
}

void set_environment_entry(std::vector<std::string>& env, std::string_view name,
                           std::string_view value) {
  std::string entry(name);
  entry += '=';
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(entry); });
  entry += value;
  env.push_back(std::move(entry));
}

std::vector<char*> spawn_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace corvane
