/*
 * Gives a test a private folder and an environment that points into it. TempDir creates the folder
 * under the system temp directory and removes it on destruction. EnvGuard keeps each variable's
 * value from before its first change and puts it back at scope end. TempHome joins the two: it
 * points HOME and the XDG folders into the folder and unsets APPIMAGE. write_text and read_text
 * move whole files as raw bytes.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the trailing six X characters in place, so the string must be writable, and
  // its changed text becomes the path.
  std::string pattern = (fs::temp_directory_path() / "corvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders left by a test removable again.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first set of a name records its old value, so setting one variable twice still
  // restores what it held before the guard.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

TempHome::TempHome() {
  fs::create_directories(home());
  env_.set("HOME", home().string());
  env_.set("XDG_DATA_HOME", data().string());
  env_.set("XDG_CACHE_HOME", cache().string());
  env_.set("XDG_CONFIG_HOME", config().string());
  env_.set("APPIMAGE", std::nullopt);
}

void write_text(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace corvane::test
