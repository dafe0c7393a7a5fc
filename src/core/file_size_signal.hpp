#pragma once
// SIGXFSZ under a file-size limit (RLIMIT_FSIZE).

namespace corvane {

// Catches SIGXFSZ with a handler that does nothing, for the whole process: a
// write past the limit then fails with EFBIG and is answered like any failed
// write (settings, caches, thumbnails, mods, the update) instead of ending the
// launcher. Caught rather than ignored because exec gives a caught signal its
// default back: the game and every other program that the launcher or its
// libraries start keep the default disposition, whoever starts them.
void catch_file_size_signal();

}  // namespace corvane
