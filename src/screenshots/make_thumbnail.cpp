/*
 * Makes a thumbnail JPEG from a screenshot, and lets only one making per thumbnail path run at a
 * time. make_thumbnail decodes the screenshot and ensures the folder exists. It then writes a
 * sibling ".part" file and renames it onto the target, so the thumbnail path never shows a
 * half-written file. make_thumbnail_once keeps a mutex-guarded map from thumbnail path to a shared
 * Making. The first caller does the work, and later callers for the same path wait on the
 * condition variable and answer the same result.
 */
#include "screenshots/make_thumbnail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "core/files.hpp"
#include "core/try.hpp"
#include "core/unique_fd.hpp"
#include "screenshots/decode.hpp"
#include "screenshots/jpeg_writer.hpp"

namespace corvane {

namespace fs = std::filesystem;

std::expected<void, std::string> make_thumbnail(const fs::path& screenshot, const fs::path& thumbnail) {
  auto picture = CORVANE_TRY(decode_for_thumbnail(screenshot));

  fs::path folder = thumbnail.parent_path();
  // A bare file name has an empty parent path.
  if (folder.empty()) return std::unexpected(std::string("Нет папки для миниатюры"));
  CORVANE_TRY_OR(create_dirs(folder), error_text);

  fs::path part = thumbnail;
  // "a/b.jpg" becomes "a/b.part".
  part.replace_extension("part");
  UniqueFd fd{open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (!fd) return std::unexpected(errno_text(errno));
  auto written = write_jpeg(fd.get(), picture);
  // close is checked because it can report a failed write; errno is saved at once, before unlink
  // can change it.
  int closed = fd.close();
  int close_errno = errno;
  if (!written || closed != 0) {
    unlink(part.c_str());  // a failure to remove it is left to the next sweep
    return std::unexpected(!written ? written.error() : errno_text(close_errno));
  }
  // rename replaces any existing file at the thumbnail path.
  if (rename(part.c_str(), thumbnail.c_str()) != 0) return std::unexpected(errno_text(errno));
  return {};
}

namespace {

// done and result are read and written only under makings_mutex; the shared_ptr keeps them alive
// for waiters after finish erases the map entry.
struct Making {
  bool done = false;
  std::expected<void, std::string> result;
};

std::mutex makings_mutex;
std::condition_variable making_done;
std::map<fs::path, std::shared_ptr<Making>> makings;

}  // namespace

std::expected<void, std::string> make_thumbnail_once(const fs::path& screenshot, const fs::path& thumbnail) {
  std::shared_ptr<Making> mine;
  {
    std::unique_lock lock(makings_mutex);
    auto found = makings.find(thumbnail);
    if (found != makings.end()) {
      std::shared_ptr<Making> theirs = found->second;
      // The copied shared_ptr is what keeps the result reachable, since finish erases the entry
      // before notifying.
      making_done.wait(lock, [&] { return theirs->done; });
      return theirs->result;
    }
    mine = std::make_shared<Making>();
    makings.emplace(thumbnail, mine);
  }
  // Whatever happens, the waiting requests are released and the path is free
  // for the next making.
  auto finish = [&](const std::expected<void, std::string>& result) {
    {
      std::lock_guard lock(makings_mutex);
      mine->result = result;
      mine->done = true;
      // Erasing means a later request starts a fresh making instead of reusing this result.
      makings.erase(thumbnail);
    }
    making_done.notify_all();
  };
  try {
    auto result = make_thumbnail(screenshot, thumbnail);
    finish(result);
    return result;
  } catch (const std::exception& e) {
    finish(std::unexpected(std::string(e.what())));
    throw;
  } catch (...) {
    finish(std::unexpected(std::string("thumbnail making failed")));
    throw;
  }
}

}  // namespace corvane
