// The mod file filter as the desktop's chooser applies it.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "mods/user/user_mod_commands.hpp"

namespace corvane {
namespace {

// Builds a real GtkFileFilter from the spec's patterns, so the patterns are checked by GTK's own
// matching on the display name.
TEST(ModFileFilter, ShowsZipFilesInAnyLetterCase) {
  const FileFilter spec = user_mod_file_filter();
  GtkFileFilter* filter = gtk_file_filter_new();
  // Sinks the floating reference so the single unref at the end frees the filter.
  g_object_ref_sink(filter);
  for (const auto& pattern : spec.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  auto shows = [filter](const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info) != FALSE;
  };
  for (const char* name : {"mod.zip", "Mod.ZIP", "x.Zip", "Мод.zIp"}) EXPECT_TRUE(shows(name)) << name;
  // Other extensions, text after .zip and a bare "zip" with no dot are all rejected.
  for (const char* name : {"mod.rar", "mod.zip.part", "zip", "mod.zipx"}) EXPECT_FALSE(shows(name)) << name;
  g_object_unref(filter);
}

}  // namespace
}  // namespace corvane
