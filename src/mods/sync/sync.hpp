#pragma once
// The synchronisation job: the archive path, then the Drive fallback when the
// archive fails and the server names a Drive folder.

#include <expected>
#include <string>

#include "mods/sync/job.hpp"

namespace corvane {

std::expected<ModsSyncResult, ModsSyncError> sync_server_mods(const ModsSyncJob& job);

}  // namespace corvane
