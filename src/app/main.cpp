/*
 * Starts the launcher, switching test mode on when built with CORVANE_TEST_BUILD.
 */
#include "app/launcher_main.hpp"

int main() {
  corvane::LaunchOptions options;
#ifdef CORVANE_TEST_BUILD
  options.test_build = true;
#endif
  corvane::launcher_main(options);
}
