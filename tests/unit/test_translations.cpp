// The compiled catalogues sit in zorv-locale beside the plug-in and translate
// its texts, wherever the process runs from.
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <libintl.h>
#include <unistd.h>

namespace {

TEST (Translations, ItalianCatalogueBesideThePluginTranslatesWindowLabels)
{
  const std::string localedir = std::string (ZORV_BINARY_DIR) + "/src/zorv-locale";
  ASSERT_TRUE (g_file_test ((localedir + "/it/LC_MESSAGES/" ZORV_GETTEXT_DOMAIN ".mo").c_str (),
                            G_FILE_TEST_IS_REGULAR));

  char *old_cwd = g_get_current_dir ();
  ASSERT_EQ (chdir ("/"), 0);
  g_setenv ("LANGUAGE", "it", TRUE);
  // gettext ignores LANGUAGE in the C locale.
  ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
  bindtextdomain (ZORV_GETTEXT_DOMAIN, localedir.c_str ());
  bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");

  EXPECT_STREQ (dgettext (ZORV_GETTEXT_DOMAIN, "Manipulation set"), "Insieme di manipolazioni");
  EXPECT_STREQ (dgettext (ZORV_GETTEXT_DOMAIN, "No such text in the catalogue"), "No such text in the catalogue");

  g_unsetenv ("LANGUAGE");
  setlocale (LC_ALL, "C");
  EXPECT_EQ (chdir (old_cwd), 0);
  g_free (old_cwd);
}

} // namespace
