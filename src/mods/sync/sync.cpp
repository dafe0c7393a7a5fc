/*
 * Runs the archive synchronisation first. Only when that fails and the job names a Drive folder
 * does it run the Drive synchronisation, with the same progress emitter.
 */
#include "mods/sync/sync.hpp"

#include "mods/sync/archive_sync.hpp"
#include "mods/sync/drive.hpp"
#include "mods/sync/progress.hpp"

namespace corvane {

std::expected<ModsSyncResult, ModsSyncError> sync_server_mods(const ModsSyncJob& job) {
  ProgressEmitter progress(job.shell);
  ArchiveRequest request;
  request.url = job.archive_url;
  request.password = job.password;
  request.ca_file = job.ca_file;
  auto archive = sync_from_archive(request, job.profile_dir, progress);
  if (archive || !job.drive_folder_id) return archive;
  // With the Drive fallback tried too, the failure is the two texts together.
  HttpDriveSource drive(job.drive_folder_origin, job.drive_download_origin, job.ca_file);
  auto fallback = sync_from_drive(drive, *job.drive_folder_id, job.profile_dir, progress);
  if (fallback) return *fallback;
  // Example: archive text A and Drive text B give "Сайт: A. Google Диск: B", and sync_failure
  // builds the new error from this text.
  return std::unexpected(sync_failure("Сайт: " + archive.error().text + ". Google Диск: " + fallback.error()));
}

}  // namespace corvane
