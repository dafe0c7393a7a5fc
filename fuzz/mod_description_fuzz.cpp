// Feeds hostile bytes to the mod-description reader as a whole archive file: the
// end record and its ZIP64 form, the central records, the local header and the
// capped inflate, then the description parser on whatever was read.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "mods/user/mod_archive.hpp"
#include "mods/user/mod_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("mod.zip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0) return 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  auto text = corvane::read_mod_description_fd(fd);
  if (text) (void)corvane::parse_mod_info(*text, "Fuzz.Mod");
  return 0;
}
