// Writes a stand-in game folder for tests outside C++ (the end-to-end tests):
//   stand_in_game_writer FOLDER [--version-output TEXT] [--version-exit N]
//       [--version-seconds S] [--run-seconds S] [--exit-code N]
//       [--lib none|even|odd|missing] [--fonts-conf] [--no-api]
// Prints the record folder of the runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/stand_in_game.hpp"

using corvane::test::StandInGame;
using corvane::test::StandInGameOptions;

int main(int argc, char** argv) {
  // Without a folder argument, the program prints the usage line and exits with status 2.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [options]\n", argv[0]);
    return 2;
  }
  StandInGameOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    // Takes the next argument as the value by advancing i. If the option is the last argument, the
    // program exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", option.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (option == "--version-output") {
      options.version_output = value();
    } else if (option == "--version-exit") {
      // atoi and atof give 0 for text that is not a number, with no error.
      options.version_exit_code = std::atoi(value().c_str());
    } else if (option == "--version-seconds") {
      options.version_seconds = std::atof(value().c_str());
    } else if (option == "--run-seconds") {
      options.run_seconds = std::atof(value().c_str());
    } else if (option == "--exit-code") {
      options.exit_code = std::atoi(value().c_str());
    } else if (option == "--lib") {
      std::string lib = value();
      using P = StandInGameOptions::LibPattern;
      // Any text other than even, odd or missing selects none, with no error.
      options.lib_pattern = lib == "even" ? P::even_offset
                            : lib == "odd" ? P::odd_offset
                            : lib == "missing" ? P::no_library
                                               : P::none;
    } else if (option == "--fonts-conf") {
      options.fonts_conf = true;
    } else if (option == "--no-api") {
      options.api_library = false;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  // Building the StandInGame writes the folder.
  StandInGame game(argv[1], options);
  // Prints the record folder, so the calling test can read the runs from it.
  std::printf("%s\n", game.record_dir().c_str());
  return 0;
}
