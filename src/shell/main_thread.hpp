#pragma once
// Handing work to the GTK main thread from any thread.

#include <functional>

namespace corvane {

// Runs fn on the GTK main thread once the loop gets to it; never at once, even
// when called there, so that callers may hold their own locks. Jobs posted at
// one priority run in the order they were posted.
void post_to_main(std::function<void()> fn);

}  // namespace corvane
