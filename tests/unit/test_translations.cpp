// The compiled catalogues sit in zorv-locale beside the plug-in and translate
// its texts, wherever the process runs from.
#include "jobs/limits.hpp"
#include "util/strings.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <libintl.h>
#include <unistd.h>

namespace {

TEST (Translations, ItalianCatalogueBesideThePluginTranslatesWindowLabels)
{
  const std::string localedir = std::string (ZORV_BINARY_DIR) + "/src/zorv-locale";
  // gettext reports no error for a catalogue it cannot find and hands back the English text, so
  // the file is checked first to tell a missing catalogue from a wrong translation.
  ASSERT_TRUE (g_file_test ((localedir + "/it/LC_MESSAGES/" ZORV_GETTEXT_DOMAIN ".mo").c_str (),
                            G_FILE_TEST_IS_REGULAR));

  // The test moves to the root directory so that finding the catalogue cannot depend on where the
  // run started. The saved path is a new string, used to go back at the end and then freed.
  char *old_cwd = g_get_current_dir ();
  ASSERT_EQ (chdir ("/"), 0);
  g_setenv ("LANGUAGE", "it", TRUE);
  // gettext ignores LANGUAGE in the C locale.
  ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
  bindtextdomain (ZORV_GETTEXT_DOMAIN, localedir.c_str ());
  // Makes gettext return UTF-8 whatever character set the locale names, which the byte comparisons
  // below need.
  bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");

  EXPECT_STREQ (dgettext (ZORV_GETTEXT_DOMAIN, "Manipulation set"), "Insieme di manipolazioni");
  // A text without an entry comes back unchanged, so an untranslated label still shows in English.
  EXPECT_STREQ (dgettext (ZORV_GETTEXT_DOMAIN, "No such text in the catalogue"), "No such text in the catalogue");

  // The environment, locale and working directory belong to the whole process, so they are put
  // back for tests that run after this one in it.
  g_unsetenv ("LANGUAGE");
  setlocale (LC_ALL, "C");
  EXPECT_EQ (chdir (old_cwd), 0);
  g_free (old_cwd);
}

// Each shipped language translates the window's texts and counts with the
// plural rule of its own GIMP catalogue: French takes the singular for 0.
TEST (Translations, EveryLanguageTranslatesTextsAndPluralForms)
{
  const std::string localedir = std::string (ZORV_BINARY_DIR) + "/src/zorv-locale";
  const char *const errors_one = "End, all files have been processed with %d error";
  const char *const errors_many = "End, all files have been processed with %d errors";
  // The expected texts keep their %d because dngettext only picks the plural form for the number
  // and formats nothing. The rows for 0 show why the choice must come from each catalogue: German
  // and Italian take the plural there.
  struct
  {
    const char *language;
    const char *manipulation_set;
    unsigned long errors;
    const char *errors_text;
  } const cases[] = {
    { "de", "Bearbeitungsfolge", 1, "Fertig, alle Dateien wurden mit %d Fehler bearbeitet" },
    { "de", "Bearbeitungsfolge", 0, "Fertig, alle Dateien wurden mit %d Fehlern bearbeitet" },
    { "fr", "Jeu de manipulations", 0, "Terminé, tous les fichiers ont été traités avec %d erreur" },
    { "fr", "Jeu de manipulations", 1, "Terminé, tous les fichiers ont été traités avec %d erreur" },
    { "fr", "Jeu de manipulations", 2, "Terminé, tous les fichiers ont été traités avec %d erreurs" },
    { "es", "Conjunto de manipulaciones", 1, "Fin, se han procesado todos los archivos con %d error" },
    { "es", "Conjunto de manipulaciones", 3, "Fin, se han procesado todos los archivos con %d errores" },
    { "it", "Insieme di manipolazioni", 0, "Fine, tutti i file sono stati elaborati con %d errori" },
  };
  // Needed before any lookup: in the C locale every row would come back in English.
  ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
  bindtextdomain (ZORV_GETTEXT_DOMAIN, localedir.c_str ());
  bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");
  for (const auto &c : cases)
    {
      g_setenv ("LANGUAGE", c.language, TRUE);
      // A new LANGUAGE counts once the default domain is set again.
      textdomain (textdomain (nullptr));
      EXPECT_STREQ (dgettext (ZORV_GETTEXT_DOMAIN, "Manipulation set"), c.manipulation_set) << c.language;
      // The count goes in as the selector only: for French, 0 and 1 give "erreur" and 2 gives
      // "erreurs".
      EXPECT_STREQ (dngettext (ZORV_GETTEXT_DOMAIN, errors_one, errors_many, c.errors), c.errors_text)
        << c.language << " " << c.errors;
    }
  g_unsetenv ("LANGUAGE");
  // Setting the domain again after LANGUAGE is gone keeps gettext from serving later lookups with
  // the last language of the table.
  textdomain (textdomain (nullptr));
  setlocale (LC_ALL, "C");
}

// The window's texts of the limits and of a hung GIMP, in German: no option of
// the command in them.
TEST (Translations, TheWindowsLimitTextsAreTranslated)
{
  const std::string localedir = std::string (ZORV_BINARY_DIR) + "/src/zorv-locale";
  ASSERT_NE (setlocale (LC_ALL, "C.UTF-8"), nullptr);
  bindtextdomain (ZORV_GETTEXT_DOMAIN, localedir.c_str ());
  bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");
  g_setenv ("LANGUAGE", "de", TRUE);
  // Setting the domain to its own current name changes nothing but makes gettext notice the new
  // LANGUAGE, as in the loop of the test above.
  textdomain (textdomain (nullptr));
  // 100000 x 100000 is 10000000000 pixels, which the message shows as 10000 megapixels, well over
  // the limit of 250 passed below. The header is built by hand, so no image file is needed.
  const image_header huge { "PNG", 100000, 100000, 10000000000ull };
  EXPECT_EQ (pixel_limit_refusal ("/in/huge.png", huge, 250, front_end::WINDOW),
             "»/in/huge.png« kann GIMP nicht übergeben werden: Sein PNG-Kopf gibt 100000 x 100000 Pixel an (10000 "
             "Megapixel insgesamt), mehr als die Grenze von 250 Megapixeln.");
  // The path and the 30 seconds are filled into the translated sentence, so this checks the
  // finished message and not just the catalogue entry.
  EXPECT_EQ (time_limit_failure ("/in/slow.png", 30, front_end::WINDOW),
             "»/in/slow.png« brauchte länger als 30 s, die Zeitgrenze für eine Datei. Dafür wurde nichts geschrieben; "
             "GIMP wird für die nächsten Dateien neu gestartet.");
  // Takes no front end, unlike the two calls above; the 600 is the silence in seconds that the
  // message quotes.
  EXPECT_EQ (silence_failure ("/in/slow.png", 600),
             "GIMP hat 600 s lang nichts gemeldet, während es »/in/slow.png« bearbeitete, und wurde als hängend "
             "beendet. Dafür wurde nichts geschrieben; GIMP wird für die nächsten Dateien neu gestartet.");
  g_unsetenv ("LANGUAGE");
  textdomain (textdomain (nullptr));
  setlocale (LC_ALL, "C");
}

} // namespace
