#pragma once
// The argument and environment vectors handed to posix_spawn.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The launcher's own environment as "NAME=value" texts.
std::vector<std::string> own_environment();

// Sets NAME in an environment list: entries for NAME go, "NAME=value" comes last.
void set_environment_entry(std::vector<std::string>& env, std::string_view name,
                           std::string_view value);

// Pointers to the texts followed by a null, as argv and envp want them. The texts
// must outlive the pointers and not change meanwhile.
std::vector<char*> spawn_pointers(std::vector<std::string>& texts);

}  // namespace corvane
