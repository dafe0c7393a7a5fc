#include "servers/commands.hpp"

#include "core/app_state.hpp"
#include "core/build_config.hpp"
#include "servers/ping.hpp"
#include "servers/status.hpp"

namespace corvane {

namespace {

void handle_ping_servers(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) -> CommandResult {
        const Settings settings = s.state.settings.copy();
        const auto targets = ping_targets(s.state.servers, settings);
        return ping_results_value(ping_servers_task(targets));
      },
      "ping");
}

void handle_server_status(Call call) {
  run_task_with_job(
      std::move(call),
      [](Services& s) -> CommandResult {
        const Settings settings = s.state.settings.copy();
        const auto targets = status_targets(s.state.servers, settings);
        return server_status_value(server_status_task(targets, build::master_server_origin()));
      },
      "status");
}

}  // namespace

void register_server_commands(CommandTable& table) {
  table.set(CommandId::ping_servers, &handle_ping_servers);
  table.set(CommandId::server_status, &handle_server_status);
}

}  // namespace corvane
