#pragma once
// FIFOs standing where the launcher expects a file, and a guard that keeps a test
// from hanging when the code under test waits on one for a writer.

#include <chrono>
#include <filesystem>
#include <functional>

namespace corvane::test {

// Makes a FIFO at the path, its parent folders first.
void make_fifo(const std::filesystem::path& path);

// Runs fn on a thread of its own and answers whether it returned within the
// limit. When it did not, a writer opens and closes the FIFO again and again
// until fn has returned, so that a reader waiting there goes on and the test
// fails instead of hanging.
bool returns_promptly(const std::filesystem::path& fifo, std::function<void()> fn,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace corvane::test
