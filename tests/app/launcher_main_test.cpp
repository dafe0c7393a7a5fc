// The rule that ends the launcher: only the destruction of "main" exits, with 0.
#include <gtest/gtest.h>

#include "app/launcher_main.hpp"
#include "support/command_harness.hpp"

namespace corvane {
namespace {

TEST(MainWindowRule, OnlyDestroyingMainExits) {
  struct Case {
    const char* label;
    WindowEvent event;
    bool exits;
  };
  const Case cases[] = {
      {"main", WindowEvent::destroyed, true},
      {"main", WindowEvent::close_requested, false},
      {"site-map", WindowEvent::destroyed, false},
      {"Main", WindowEvent::destroyed, false},
      {"main ", WindowEvent::destroyed, false},
  };
  for (const Case& c : cases) {
    test::RecordingShell shell;
    main_window_event_handler(shell, c.label, c.event);
    std::vector<std::string> expected;
    if (c.exits) expected.push_back("exit:0");
    EXPECT_EQ(shell.calls(), expected) << c.label;
  }
}

}  // namespace
}  // namespace corvane
