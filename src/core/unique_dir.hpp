#pragma once
// Ownership of one open directory stream: closed when the owner goes, also when
// what reads it throws.

#include <dirent.h>

#include <memory>

#include "core/unique_fd.hpp"

namespace corvane {

class UniqueDir {
 public:
  UniqueDir() noexcept = default;
  explicit UniqueDir(DIR* dir) noexcept : dir_(dir) {}

  // opendir(3); an empty owner with errno set when the folder cannot be opened.
  static UniqueDir open(const char* path) noexcept { return UniqueDir(::opendir(path)); }

  // fdopendir(3) of a folder descriptor: the stream then closes it, and when no
  // stream can be made of it, it is closed at once.
  static UniqueDir adopt(UniqueFd folder) noexcept {
    DIR* dir = folder ? ::fdopendir(folder.get()) : nullptr;
    if (dir != nullptr) folder.release();
    return UniqueDir(dir);
  }

  DIR* get() const noexcept { return dir_.get(); }
  // The stream's own descriptor, for the *at calls.
  int fd() const noexcept { return ::dirfd(dir_.get()); }
  explicit operator bool() const noexcept { return dir_ != nullptr; }

  // The next entry, or nullptr at the end or when an entry cannot be read.
  const dirent* next() noexcept { return ::readdir(dir_.get()); }

 private:
  struct Close {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
  };
  std::unique_ptr<DIR, Close> dir_;
};

}  // namespace corvane
