/*
 * Installs a do-nothing SIGXFSZ handler, so writes past the file-size limit fail instead of ending
 * the process.
 */
#include "core/file_size_signal.hpp"

#include <signal.h>

namespace corvane {

namespace {

void on_file_size_signal(int) {}

}  // namespace

void catch_file_size_signal() {
  struct sigaction action{};
  action.sa_handler = &on_file_size_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace corvane
