#pragma once
// Makes one thumbnail file from a screenshot.

#include <expected>
#include <filesystem>
#include <string>

namespace corvane {

// Decodes and scales the screenshot, writes the JPEG to the thumbnail path with its
// extension replaced by "part", then renames it onto the thumbnail path. Answers
// the failure text of the step that failed.
std::expected<void, std::string> make_thumbnail(const std::filesystem::path& screenshot,
                                                const std::filesystem::path& thumbnail);

// make_thumbnail, one making per thumbnail path at a time: a request for a path
// already being made waits for that making and answers its result.
std::expected<void, std::string> make_thumbnail_once(const std::filesystem::path& screenshot,
                                                     const std::filesystem::path& thumbnail);

}  // namespace corvane
