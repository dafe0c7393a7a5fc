// Build tool: packs the page folder into the launcher.
//
// Usage: corvane_pack_assets OUTPUT.cpp FUNCTION ROOT [TOKEN=VALUE ...]
//
// Each TOKEN=VALUE replaces every TOKEN in the page's script and markup files with
// VALUE before packing, so build-time values (the site origin) reach the page.
//
// A list file "NAME.parts" names, one a line and in order, the source files that
// are joined into the served file NAME next to it (paths relative to the list's
// folder; empty lines and lines starting with "#" are skipped). Neither the list
// nor its parts are served on their own, and a file beside the parts with the
// served file's extension that the list leaves out stops the build, so a new
// part cannot be forgotten silently.
//
// Every other regular file below ROOT (hidden files and the folder
// "assets/cosmetics" left out) and every joined file is compressed into one
// complete Brotli stream. The streams are
// concatenated into OUTPUT.cpp.bin, which OUTPUT.cpp pulls in with .incbin, and
// OUTPUT.cpp defines `corvane::AssetTable corvane::FUNCTION()` with the entries
// sorted by key and the SHA-256 hashes of "/app.js" and "/data.js" for the
// page's content security policy.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string key;
  std::size_t offset = 0;
  std::size_t compressed = 0;
  std::size_t size = 0;
};

constexpr std::string_view kPartsSuffix = ".parts";

bool ends_with_any(const std::string& key, std::initializer_list<const char*> endings) {
  for (const char* ending : endings)
    if (key.ends_with(ending)) return true;
  return false;
}

bool already_compressed(const std::string& key) {
  return ends_with_any(key, {".png", ".gif", ".woff2", ".jpg", ".jpeg", ".webp"});
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One served file made of parts.
struct Joined {
  fs::path served;              // relative to ROOT
  std::vector<fs::path> parts;  // relative to ROOT, in order
};

// Reads the list file LIST (relative to ROOT) against the files found below ROOT.
std::optional<Joined> read_parts_list(const fs::path& root, const fs::path& list,
                                      const std::set<fs::path>& found) {
  auto text = read_file(root / list);
  if (!text) return std::nullopt;
  std::string name = list.filename().string();
  Joined joined;
  joined.served = list.parent_path() / name.substr(0, name.size() - kPartsSuffix.size());
  std::istringstream lines(*text);
  std::string line;
  std::set<fs::path> listed;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const fs::path part = (list.parent_path() / line).lexically_normal();
    if (fs::path(line).is_absolute() || part.empty() || *part.begin() == ".." ||
        !found.contains(part)) {
      std::fprintf(stderr, "%s: no such part: %s\n", list.c_str(), line.c_str());
      return std::nullopt;
    }
    if (!listed.insert(part).second) {
      std::fprintf(stderr, "%s: part listed twice: %s\n", list.c_str(), line.c_str());
      return std::nullopt;
    }
    joined.parts.push_back(part);
  }
  if (joined.parts.empty()) {
    std::fprintf(stderr, "%s lists no parts\n", list.c_str());
    return std::nullopt;
  }
  if (found.contains(joined.served)) {
    std::fprintf(stderr, "%s: %s is both a file and a list of parts\n", list.c_str(),
                 joined.served.c_str());
    return std::nullopt;
  }
  const std::string extension = joined.served.extension().string();
  std::set<fs::path> folders;
  for (const fs::path& part : joined.parts) folders.insert(part.parent_path());
  for (const fs::path& file : found) {
    if (folders.contains(file.parent_path()) && file.extension() == extension &&
        !listed.contains(file)) {
      std::fprintf(stderr, "%s: %s is not listed\n", list.c_str(), file.c_str());
      return std::nullopt;
    }
  }
  return joined;
}

// The parts one after another; a part without a final line break gets one, so
// its last line never runs into the next part's first.
std::optional<std::string> join_parts(const fs::path& root, const Joined& joined) {
  std::string bytes;
  for (const fs::path& part : joined.parts) {
    auto text = read_file(root / part);
    if (!text) return std::nullopt;
    bytes += *text;
    if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  }
  return bytes;
}

bool compress(const std::string& in, int quality, std::string& out) {
  std::size_t bound = BrotliEncoderMaxCompressedSize(in.size());
  if (bound == 0) bound = in.size() + 1024;
  out.resize(bound);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool is_page_text(const std::string& key) { return ends_with_any(key, {".js", ".html", ".css"}); }

void replace_all(std::string& text, const std::string& token, const std::string& value) {
  if (token.empty()) return;
  for (std::size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp FUNCTION ROOT [TOKEN=VALUE ...]\n", argv[0]);
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> replacements;
  for (int i = 4; i < argc; ++i) {
    std::string pair = argv[i];
    auto eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "not TOKEN=VALUE: %s\n", argv[i]);
      return 2;
    }
    replacements.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  if (sodium_init() < 0) return 1;
  const fs::path output = argv[1];
  const std::string function = argv[2];
  const fs::path root = argv[3];

  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(root);
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (rel == fs::path("assets/cosmetics")) {  // the hidden section is not shipped
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(rel);
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }

  // Joined files take the place of their lists and parts.
  const std::set<fs::path> found(files.begin(), files.end());
  std::map<fs::path, Joined> joined_by_served;
  std::set<fs::path> not_served;
  for (const fs::path& rel : files) {
    if (!rel.filename().string().ends_with(kPartsSuffix)) continue;
    auto joined = read_parts_list(root, rel, found);
    if (!joined) return 1;
    not_served.insert(rel);
    for (const fs::path& part : joined->parts) {
      if (!not_served.insert(part).second) {
        std::fprintf(stderr, "%s is a part of two files\n", part.c_str());
        return 1;
      }
    }
    joined_by_served.emplace(joined->served, std::move(*joined));
  }
  std::erase_if(files, [&](const fs::path& rel) { return not_served.contains(rel); });
  for (const auto& [served, joined] : joined_by_served) files.push_back(served);

  std::vector<Packed> entries;
  std::string blob;
  std::string app_hash, data_hash;
  for (const fs::path& rel : files) {
    auto joined = joined_by_served.find(rel);
    auto read = joined == joined_by_served.end() ? read_file(root / rel)
                                                 : join_parts(root, joined->second);
    if (!read) return 1;
    std::string bytes = std::move(*read);
    Packed p;
    p.key = "/" + rel.generic_string();
    if (is_page_text(p.key))
      for (const auto& [token, value] : replacements) replace_all(bytes, token, value);
    p.size = bytes.size();
    std::string packed;
    if (!compress(bytes, already_compressed(p.key) ? 5 : BROTLI_MAX_QUALITY, packed)) {
      std::fprintf(stderr, "cannot compress %s\n", p.key.c_str());
      return 1;
    }
    p.offset = blob.size();
    p.compressed = packed.size();
    blob += packed;
    if (p.key == "/app.js") app_hash = sha256_source(bytes);
    if (p.key == "/data.js") data_hash = sha256_source(bytes);
    entries.push_back(std::move(p));
  }
  if (app_hash.empty() || data_hash.empty()) {
    std::fprintf(stderr, "%s must hold app.js and data.js\n", root.c_str());
    return 1;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Packed& a, const Packed& b) { return a.key < b.key; });

  const fs::path blob_path = fs::path(output.string() + ".bin");
  {
    std::ofstream out(blob_path, std::ios::binary);
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", blob_path.c_str());
      return 1;
    }
  }

  const std::string sym = "corvane_packed_" + function;
  std::string src;
  src += "// Generated by corvane_pack_assets. Do not edit.\n";
  src += "#include \"shell/asset_table.hpp\"\n\n";
  std::string incbin_path = fs::absolute(blob_path).string();
  if (incbin_path.find_first_of("\"\\\n") != std::string::npos) {
    std::fprintf(stderr, "unusable build path %s\n", incbin_path.c_str());
    return 1;
  }
  src += "__asm__(\".section .rodata\\n.balign 16\\n" + sym + ":\\n.incbin \\\"" + incbin_path +
         "\\\"\\n.byte 0\\n.previous\\n\");\n";
  src += "extern \"C\" const unsigned char " + sym + "[];\n\n";
  src += "namespace corvane {\nnamespace {\nconstexpr AssetEntry kEntries[] = {\n";
  for (const Packed& p : entries) {
    src += "    {" + c_string(p.key) + ", " + std::to_string(p.offset) + "u, " +
           std::to_string(p.compressed) + "u, " + std::to_string(p.size) + "u},\n";
  }
  src += "};\n}  // namespace\n\n";
  src += "AssetTable " + function + "() {\n  return AssetTable{kEntries, " + sym + ", " +
         c_string(app_hash) + ", " + c_string(data_hash) + "};\n}\n\n}  // namespace corvane\n";

  std::ofstream out(output, std::ios::binary);
  out << src;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
