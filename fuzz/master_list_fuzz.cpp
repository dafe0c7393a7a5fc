// Feeds hostile text to the streaming master-server list reader: whole, cut
// into pieces where the input says, and with a cap on the kept addresses. Every
// way must give the same verdict and the same entries (an address over the cap
// marked as too long instead of kept).
//
// Input: 1 byte that chooses the piece length (1 to 16 bytes, or the whole text
// in two at a place), 1 byte the address cap, then the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/master_list.hpp"

namespace {

struct Seen {
  std::optional<std::string> ip;
  bool too_long = false;
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  bool operator==(const Seen&) const = default;
};

// The entries, or nullopt when the text is unreadable.
std::optional<std::vector<Seen>> read(std::string_view text, const std::vector<std::size_t>& cuts,
                                      std::size_t cap) {
  std::vector<Seen> seen;
  corvane::MasterListReader reader(
      [&seen](const corvane::MasterEntry& e) {
        seen.push_back({e.serverIP, e.serverIPTooLong, e.players, e.maxPlayers});
      },
      cap);
  std::size_t from = 0;
  bool ok = true;
  for (std::size_t cut : cuts) {
    ok = reader.feed(text.substr(from, cut - from)) && ok;
    from = cut;
  }
  ok = reader.feed(text.substr(from)) && ok;
  ok = reader.finish() && ok;
  if (ok == reader.failed()) __builtin_trap();
  if (!ok) return std::nullopt;
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t no_cap = std::string::npos;

  const auto whole = read(text, {}, no_cap);
  std::vector<std::size_t> cuts;
  if (data[0] & 0x80) {
    if (!text.empty()) cuts.push_back((data[0] & 0x7F) % text.size());
  } else {
    const std::size_t piece = (data[0] & 0x0F) + 1;
    for (std::size_t at = piece; at < text.size(); at += piece) cuts.push_back(at);
  }
  if (read(text, cuts, no_cap) != whole) __builtin_trap();

  const std::size_t cap = data[1] % 32;
  auto capped = read(text, cuts, cap);
  if (capped.has_value() != whole.has_value()) __builtin_trap();
  if (!whole) return 0;
  if (capped->size() != whole->size()) __builtin_trap();
  for (std::size_t i = 0; i < whole->size(); ++i) {
    Seen expected = (*whole)[i];
    if (expected.ip && expected.ip->size() > cap) {
      expected.ip = expected.ip->substr(0, cap);
      expected.too_long = true;
    }
    if ((*capped)[i] != expected) __builtin_trap();
  }
  return 0;
}
