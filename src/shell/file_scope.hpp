#pragma once
// What the page may load through the local-file scheme: files below the game's
// screenshots folder ("<pictures>/Vintagestory") and the launcher's thumbnail
// cache ("<cache>/Corvane/thumbnails"). Everything else is refused.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

// The two allowed folders as they stand now (from the environment).
std::vector<std::filesystem::path> local_file_roots();

// The rest of a local-file URL path that begins with the run's token
// ("/<token>/..."; the rest keeps its leading "/"); none when the path does not
// begin with exactly that token. Only the page, through the bridge, knows it.
std::optional<std::string_view> after_file_token(std::string_view url_path,
                                                 std::string_view token);

// The URL path of a local-file request ("/" + the percent-encoded absolute path,
// or the path itself) to the canonical path of a regular file inside one of
// the roots; none for everything else.
std::optional<std::filesystem::path> resolve_local_file(
    std::string_view url_path, const std::vector<std::filesystem::path>& roots);

}  // namespace corvane
