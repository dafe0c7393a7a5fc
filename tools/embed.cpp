// Build tool: turns a file into a C++ source defining
//   std::span<const unsigned char> corvane::resources::<symbol>()
// Usage: corvane_embed OUTPUT.cpp SYMBOL INPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp SYMBOL INPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  // Reads the whole file in binary mode, so the bytes reach the array with no newline translation.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::string out =
      "#include <cstddef>\n#include <span>\nnamespace corvane::resources {\nnamespace {\n"
      "alignas(16) const unsigned char kData[] = {";
  // Room for "255," and its terminating zero.
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A line break before every 24th byte keeps the generated lines short.
    if (i % 24 == 0) out += "\n";
    std::snprintf(buf, sizeof buf, "%u,", bytes[i]);
    out += buf;
  }
  // An empty input still needs one element, since a C++ array cannot have zero length; the span
  // below keeps size 0.
  if (bytes.empty()) out += "0";
  out += "\n};\n}  // namespace\nstd::span<const unsigned char> ";
  out += argv[2];
  // The span's length is the real byte count, not the array size.
  out += "() { return {kData, " + std::to_string(bytes.size()) + "}; }\n}\n";
  std::ofstream(argv[1], std::ios::binary) << out;
  return 0;
}
