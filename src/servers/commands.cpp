/*
 * Registers the ping and master-server status commands. Each command runs as a job that copies the
 * settings and passes the server list, that copy and the endpoints to a function that builds the
 * answer.
 */
#include "servers/commands.hpp"

#include "core/endpoints.hpp"
#include "model/app_state.hpp"
#include "servers/ping.hpp"
#include "servers/status.hpp"

namespace corvane {

namespace {

// Runs `rows(catalog, settings, endpoints)` as a job over a copy of the settings.
template <class Rows>
void run_over_servers(Call call, Rows rows, ErrorCode job_error_code) {
  run_task_with_job(
      std::move(call),
      [rows](Services& s) -> CommandResult {
        // The rows function gets this copy rather than s.state.settings itself.
        const Settings settings = s.state.settings.copy();
        return rows(s.state.servers, settings, s.endpoints);
      },
      job_error_code);
}

void handle_ping_servers(Call call) {
  run_over_servers(
      std::move(call),
      [](const std::vector<ServerConfig>& servers, const Settings& settings, const Endpoints&) {
        // Pinging needs no endpoints, so that argument is ignored.
        return ping_results_value(ping_all_servers(ping_targets(servers, settings)));
      },
      ErrorCode::ping);
}

void handle_server_status(Call call) {
  run_over_servers(
      std::move(call),
      [](const std::vector<ServerConfig>& servers, const Settings& settings, const Endpoints& endpoints) {
        // The status query also needs the master server origin and the CA file from the endpoints.
        return server_status_value(query_server_statuses(
            status_targets(servers, settings), endpoints.master_server_origin, endpoints.ca_file));
      },
      ErrorCode::status);
}

}  // namespace

void register_server_commands(CommandTable& table) {
  table.set(CommandId::ping_servers, &handle_ping_servers);
  table.set(CommandId::server_status, &handle_server_status);
}

}  // namespace corvane
