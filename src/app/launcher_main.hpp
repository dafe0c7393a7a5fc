#pragma once
// The program's entry point and the rule that ends it.

#include <string_view>

#include "core/shell_api.hpp"
#include "shell/gtk_shell.hpp"

namespace corvane {

struct LaunchOptions {
  // corvane-launcher-test: WebDriver automation on, the endpoints and the server
  // list taken from CORVANE_TEST_* variables when set.
  bool test_build = false;
};

// Runs the launcher; never returns.
[[noreturn]] void launcher_main(const LaunchOptions& options = {});

// Destroying the window "main" ends the launcher with status 0, whatever other
// window is still open; every other event is ignored.
void main_window_event_handler(Shell& shell, std::string_view label, WindowEvent event);

}  // namespace corvane
