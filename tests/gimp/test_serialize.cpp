// Other-procedure steps in set files, and the procedure catalogue, against the
// procedural database of a real GIMP.
#include "model/catalogue.hpp"
#include "util/strings.hpp"
#include "model/setfile.hpp"

#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<GimpPDBArgType>
arg_types (const char *procedure)
{
  std::vector<GimpPDBArgType> types;
  for (int i = 0;; i++)
    {
      const GimpPDBArgType type = pdb_proc_get_param_info (procedure, i).type;
      if (type == GIMP_PDB_END)
        return types;
      types.push_back (type);
    }
}

bool
in_catalogue (const std::string &procedure)
{
  init_supported_procedures ();
  return std::find (zorv_supported_procedures.begin (), zorv_supported_procedures.end (), procedure)
         != zorv_supported_procedures.end ();
}

std::string
work_file (const char *name)
{
  const char *work = g_getenv ("ZORV_TEST_WORK");
  return std::string (work ? work : g_get_tmp_dir ()) + "/" + name;
}

std::string
write_set (const char *name, const std::string &text)
{
  const std::string path = work_file (name);
  EXPECT_TRUE (g_file_set_contents (path.c_str (), text.data (), text.size (), nullptr));
  return path;
}

// A step for procedure with its arguments typed as GIMP says, all zero.
manipulation_ptr
userdef_step (const char *procedure)
{
  manipulation_ptr step = manipulation_userdef_new ();
  auto &s = step->get<userdef_settings> ();
  s.procedure = std::string (procedure);
  const std::vector<GimpPDBArgType> types = arg_types (procedure);
  s.params = gimp_param_array (types.size ());
  for (size_t i = 0; i < types.size (); i++)
    s.params[i].type = types[i];
  return step;
}

class SetFileInGimp : public testing::Test
{
protected:
  void SetUp () override { zorv_selected_manipulations.clear (); }
  void TearDown () override { zorv_selected_manipulations.clear (); }
};

TEST_F (SetFileInGimp, GaussStepComesBack)
{
  ASSERT_EQ (arg_types ("plug-in-gauss"),
             (std::vector<GimpPDBArgType> { GIMP_PDB_INT32, GIMP_PDB_IMAGE, GIMP_PDB_DRAWABLE, GIMP_PDB_FLOAT,
                                            GIMP_PDB_FLOAT, GIMP_PDB_INT32 }));
  zorv_selected_manipulations.push_back (userdef_step ("plug-in-gauss"));
  auto &params = zorv_selected_manipulations.back ()->get<userdef_settings> ().params;
  params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  params[3].data.d_float = 3.5;
  params[4].data.d_float = 2.25;
  params[5].data.d_int32 = 1;
  const std::string path = work_file ("gauss.zorv");
  ASSERT_TRUE (zorv_serialize_to_file (path.c_str ()));
  const std::string text = zorv_serialize_to_string ();
  EXPECT_NE (text.find ("[USERDEF0]\nprocedure=plug-in-gauss\nnum_params=6\nPARAM0=1\nPARAM1=NOT_USED\n"
                        "PARAM2=NOT_USED\nPARAM3=3.5\nPARAM4=2.25\nPARAM5=1\n"),
             std::string::npos)
    << text;

  zorv_selected_manipulations.clear ();
  ASSERT_TRUE (zorv_deserialize_from_file (path.c_str ()));
  ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
  const auto &s = zorv_selected_manipulations[0]->get<userdef_settings> ();
  EXPECT_EQ (s.procedure, std::string ("plug-in-gauss"));
  ASSERT_EQ (s.params.size (), 6u);
  EXPECT_EQ (s.params[0].data.d_int32, GIMP_RUN_NONINTERACTIVE);
  EXPECT_EQ (s.params[1].type, GIMP_PDB_IMAGE);
  EXPECT_EQ (s.params[2].type, GIMP_PDB_DRAWABLE);
  EXPECT_DOUBLE_EQ (s.params[3].data.d_float, 3.5);
  EXPECT_DOUBLE_EQ (s.params[4].data.d_float, 2.25);
  EXPECT_EQ (s.params[5].type, GIMP_PDB_INT32);
  EXPECT_EQ (s.params[5].data.d_int32, 1);
}

TEST_F (SetFileInGimp, ColourArgumentComesBackRed)
{
  const std::vector<GimpPDBArgType> types = arg_types ("plug-in-colortoalpha");
  ASSERT_EQ (types.size (), 4u);
  ASSERT_EQ (types[3], GIMP_PDB_COLOR);
  zorv_selected_manipulations.push_back (userdef_step ("plug-in-colortoalpha"));
  auto &params = zorv_selected_manipulations.back ()->get<userdef_settings> ().params;
  params[3].data.d_color = GimpRGB { 1.0, 0.0, 0.0, 1.0 };
  const std::string text = zorv_serialize_to_string ();
  EXPECT_NE (text.find ("PARAM3=#ffff00000000\n"), std::string::npos) << text;

  const std::string path = write_set ("colortoalpha.zorv", text);
  zorv_selected_manipulations.clear ();
  ASSERT_TRUE (zorv_deserialize_from_file (path.c_str ()));
  const GimpParam &color = zorv_selected_manipulations.at (0)->get<userdef_settings> ().params[3];
  EXPECT_EQ (color.type, GIMP_PDB_COLOR);
  EXPECT_DOUBLE_EQ (color.data.d_color.r, 1.0);
  EXPECT_DOUBLE_EQ (color.data.d_color.g, 0.0);
  EXPECT_DOUBLE_EQ (color.data.d_color.b, 0.0);
  EXPECT_DOUBLE_EQ (color.data.d_color.a, 1.0);
}

TEST_F (SetFileInGimp, AcceptedSpellingsAndSavers)
{
  ASSERT_FALSE (in_catalogue ("file-png-save"));
  const std::string png_args = std::to_string (arg_types ("file-png-save").size ());
  const struct
  {
    const char *name, *group, *stored;
  } cases[] = {
    { "underscores for dashes", "procedure=plug_in_gauss\nnum_params=6\n", "plug-in-gauss" },
    { "saver outside the catalogue", "procedure=file-png-save\nnum_params=", "file-png-save" },
    { "saver with underscores", "procedure=file_png_save\nnum_params=", "file-png-save" },
  };
  for (const auto &c : cases)
    {
      std::string text = std::string ("[USERDEF0]\n") + c.group;
      if (text.back () == '=')
        text += png_args + "\n";
      manipulation_list steps;
      ASSERT_TRUE (zorv_read_set_file (write_set ("accepted.zorv", text).c_str (), steps)) << c.name;
      ASSERT_EQ (steps.size (), 1u) << c.name;
      EXPECT_EQ (steps[0]->get<userdef_settings> ().procedure, std::string (c.stored)) << c.name;
    }
}

TEST_F (SetFileInGimp, RefusedProceduresAreDropped)
{
  ASSERT_EQ (arg_types ("gimp-drawable-curves-spline").at (3), GIMP_PDB_FLOATARRAY);
  ASSERT_EQ (arg_types ("gimp-floating-sel-attach").at (0), GIMP_PDB_LAYER);
  ASSERT_FALSE (arg_types ("file-png-load").empty ());
  const struct
  {
    const char *name, *keys, *reason;
  } cases[] = {
    { "unknown procedure", "procedure=plug-in-no-such-filter\nnum_params=3\n",
      "plug-in-no-such-filter is unknown to GIMP" },
    { "one argument short", "procedure=plug-in-gauss\nnum_params=5\n", "plug-in-gauss takes more than 5 arguments" },
    { "one argument over", "procedure=plug-in-gauss\nnum_params=7\n", "plug-in-gauss takes 6 arguments, not 7" },
    { "float array argument", "procedure=gimp-drawable-curves-spline\nnum_params=4\n",
      "argument 3 of gimp-drawable-curves-spline is of a type Zorv cannot supply" },
    { "layer argument", "procedure=gimp-floating-sel-attach\nnum_params=2\n",
      "argument 0 of gimp-floating-sel-attach is of a type Zorv cannot supply" },
    { "Zorv itself", "procedure=plug-in-zorv\nnum_params=1\n", "plug-in-zorv is Zorv's own procedure" },
    { "this test plug-in, named like Zorv", "procedure=" ZORV_TEST_PROCEDURE "\nnum_params=3\n",
      ZORV_TEST_PROCEDURE " is Zorv's own procedure" },
    { "excluded by name", "procedure=gimp-image-undo-disable\nnum_params=1\n",
      "gimp-image-undo-disable is not among the procedures Zorv offers" },
    { "loader", "procedure=file-png-load\nnum_params=3\n",
      "file-png-load may never run: its argument filename names a file, an address or code outside the image" },
  };
  for (const auto &c : cases)
    {
      const std::string path = write_set ("refused.zorv", std::string ("[USERDEF0]\n") + c.keys + "[RESIZE]\n");
      testing::internal::CaptureStdout ();
      const gboolean loaded = zorv_deserialize_from_file (path.c_str ());
      const std::string out = testing::internal::GetCapturedStdout ();
      ASSERT_TRUE (loaded) << c.name;
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u) << c.name;
      EXPECT_EQ (zorv_selected_manipulations[0]->type, MANIP_RESIZE) << c.name;
      EXPECT_NE (out.find (std::string ("Ignoring USERDEF0: ") + c.reason + "\n"), std::string::npos)
        << c.name << ": " << out;
    }

  // Nothing left to load: the set stays as it was.
  const manipulation *before = zorv_selected_manipulations[0].get ();
  const std::string path = write_set ("all-refused.zorv", "[USERDEF0]\nprocedure=plug-in-zorv\nnum_params=1\n");
  testing::internal::CaptureStdout ();
  EXPECT_FALSE (zorv_deserialize_from_file (path.c_str ()));
  testing::internal::GetCapturedStdout ();
  ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
  EXPECT_EQ (zorv_selected_manipulations[0].get (), before);
}

// The catalogue.

TEST (ProcedureCatalogue, OwnProceduresAbsent)
{
  init_supported_procedures ();
  ASSERT_FALSE (zorv_supported_procedures.empty ());
  // This test's own procedure takes only accepted types; its name alone keeps it out.
  ASSERT_FALSE (arg_types (ZORV_TEST_PROCEDURE).empty ());
  for (const std::string &name : zorv_supported_procedures)
    EXPECT_FALSE (g_str_has_prefix (name.c_str (), "plug-in-zorv")) << name;
}

TEST (ProcedureCatalogue, FilterOnImageAndDrawableWithNumbersPresent)
{
  EXPECT_TRUE (in_catalogue ("plug-in-gauss"));
  EXPECT_TRUE (in_catalogue ("plug-in-colortoalpha"));
}

TEST (ProcedureCatalogue, UnacceptedArgumentsAndNoArgumentsAbsent)
{
  const struct
  {
    const char *procedure;
    int unaccepted_arg; // -1: the procedure takes no argument
  } cases[] = {
    { "gimp-floating-sel-attach", 0 },
    { "gimp-drawable-curves-spline", 3 },
    { "gimp-version", -1 },
    { "gimp-context-push", -1 },
  };
  for (const auto &c : cases)
    {
      ASSERT_TRUE (gimp_procedural_db_proc_exists (c.procedure)) << c.procedure;
      const std::vector<GimpPDBArgType> types = arg_types (c.procedure);
      if (c.unaccepted_arg < 0)
        {
          ASSERT_TRUE (types.empty ()) << c.procedure;
        }
      else
        {
          ASSERT_FALSE (pdb_arg_type_is_accepted (types.at (c.unaccepted_arg))) << c.procedure;
        }
      EXPECT_FALSE (in_catalogue (c.procedure)) << c.procedure;
    }
}

TEST (ProcedureCatalogue, EveryEntryTakesOnlyAcceptedArguments)
{
  init_supported_procedures ();
  for (const std::string &name : zorv_supported_procedures)
    {
      const std::vector<GimpPDBArgType> types = arg_types (name.c_str ());
      EXPECT_FALSE (types.empty ()) << name;
      EXPECT_TRUE (std::all_of (types.begin (), types.end (), pdb_arg_type_is_accepted)) << name;
    }
}

TEST (ProcedureCatalogue, SaversAndLoadersAbsent)
{
  ASSERT_TRUE (gimp_procedural_db_proc_exists ("file-png-save"));
  ASSERT_TRUE (gimp_procedural_db_proc_exists ("file-png-load"));
  init_supported_procedures ();
  for (const std::string &name : zorv_supported_procedures)
    {
      EXPECT_EQ (name.find ("-save"), std::string::npos) << name;
      EXPECT_EQ (name.find ("-load"), std::string::npos) << name;
    }
}

TEST (ProcedureCatalogue, SortedIgnoringCaseAndBuiltOnce)
{
  init_supported_procedures ();
  const std::vector<std::string> first = zorv_supported_procedures;
  for (size_t i = 1; i < first.size (); i++)
    EXPECT_LE (glib_strcmpi (first[i - 1].c_str (), first[i].c_str ()), 0) << first[i - 1] << " " << first[i];
  init_supported_procedures ();
  EXPECT_EQ (zorv_supported_procedures, first);
}

} // namespace

namespace {

std::string
danger_of (const char *procedure)
{
  return procedure_danger (procedure, pdb_proc_get_summary (procedure), pdb_proc_get_param_info).value_or ("");
}

// Procedures of this GIMP that run code, serve, reach the network or other
// programs, end GIMP, act outside the image or need a person: never offered,
// never read from a set file. Each case names the rule that refuses it.
TEST (ProcedureCatalogue, DangerousProceduresNeverRun)
{
  const struct
  {
    const char *procedure, *reason;
  } cases[] = {
    { "plug-in-script-fu-eval", "it runs text as code" },
    { "plug-in-script-fu-server", "it opens a network server" },
    { "plug-in-script-fu-console", "it runs typed text as code" },
    { "plug-in-script-fu-text-console", "it runs typed text as code" },
    { "script-fu-refresh", "it runs every script on disk again" },
    { "plug-in-web-browser", "it starts another program" },
    { "plug-in-mail-image", "it hands the image to a mail program" },
    { "plug-in-screenshot", "it reads the screen" },
    { "plug-in-busy-dialog", "file descriptors" },
    { "gimp-plugin-set-pdb-error-handler", "how GIMP treats the plug-in" },
    { "gimp-message-set-handler", "GIMP's messages" },
    { "gimp-unit-new", "units" },
    { "gimp-unit-set-deletion-flag", "units" },
    { "file-png-set-defaults", "export defaults" },
    { "file-raw-set-defaults", "export defaults" },
    { "gimp-file-save-thumbnail", "thumbnail cache" },
    { "file-xbm-save", "a second file" },
    { "plug-in-animationplay", "it opens a window and waits for a person" },
    { "plug-in-dbbrowser", "it opens a window" },
    { "plug-in-plug-in-details", "it opens a window" },
    { "plug-in-unit-editor", "it opens a window" },
    { "plug-in-metadata-viewer", "it opens a window" },
    { "plug-in-metadata-editor", "it opens a window" },
    { "plug-in-filter-pack", "it opens a window" },
    { "file-print-gtk", "it opens a window" },
    { "gimp-help", "it opens a window" },
    { "gimp-help-using-docks", "it opens a window" },
    { "extension-gimp-help", "it opens a window" },
    { "extension-script-fu", "resident extensions" },
    { "plug-in-gimpressionist", "only interactively" },
    { "gimp-image-set-color-profile-from-file", "argument uri names a file" },
    { "gimp-image-convert-color-profile-from-file", "argument uri names a file" },
    { "plug-in-icc-profile-apply", "argument profile names a file" },
    { "plug-in-icc-profile-set", "argument profile names a file" },
    { "plug-in-icc-profile-file-info", "argument profile names a file" },
    { "file-fli-info", "argument filename names a file" },
    { "plug-in-cml-explorer", "argument parameter-filename names a file" },
    { "gimp-image-set-filename", "argument filename names a file" },
    { "script-fu-sota-chrome-it", "argument filename names a file" },
  };
  init_supported_procedures ();
  for (const auto &c : cases)
    {
      ASSERT_TRUE (gimp_procedural_db_proc_exists (c.procedure)) << c.procedure;
      EXPECT_NE (danger_of (c.procedure).find (c.reason), std::string::npos)
        << c.procedure << ": " << danger_of (c.procedure);
      EXPECT_FALSE (in_catalogue (c.procedure)) << c.procedure;
    }
  // Filters stay, the profile procedures that take no file among them.
  for (const char *kept : { "plug-in-gauss", "plug-in-icc-profile-apply-rgb", "plug-in-icc-profile-set-rgb",
                            "gimp-drawable-invert", "plug-in-max-rgb", "gimp-text-fontname" })
    EXPECT_TRUE (in_catalogue (kept)) << kept;
  for (const std::string &name : zorv_supported_procedures)
    EXPECT_EQ (danger_of (name.c_str ()), "") << name;
}

// The sample sets read cleanly in a real GIMP, other-procedure steps and the
// watermark's logo beside the set included.
TEST (SampleSets, ReadWithoutAWordInGimp)
{
  const std::string samples = ZORV_SOURCE_DIR "/samples";
  GDir *dir = g_dir_open (samples.c_str (), 0, nullptr);
  ASSERT_NE (dir, nullptr);
  std::vector<std::string> sets;
  while (const char *name = g_dir_read_name (dir))
    if (g_str_has_suffix (name, ".zorv"))
      sets.push_back (samples + "/" + name);
  g_dir_close (dir);
  ASSERT_GE (sets.size (), 8u);
  for (const std::string &set : sets)
    {
      manipulation_list steps;
      set_read_report report;
      EXPECT_TRUE (zorv_read_set_file (set.c_str (), steps, gimp_procedure_checks (), &report)) << set;
      EXPECT_EQ (report.warnings, std::vector<std::string> ()) << set;
      for (const manipulation_ptr &step : steps)
        {
          if (const auto *mark = std::get_if<watermark_settings> (&step->settings); mark && mark->mode == 0)
            {
              EXPECT_EQ (mark->image_file, samples + "/logo.png") << set;
            }
          if (const auto *other = std::get_if<userdef_settings> (&step->settings))
            {
              EXPECT_EQ (other->procedure, std::string ("plug-in-unsharp-mask")) << set;
            }
        }
    }
}

TEST_F (SetFileInGimp, DangerousProceduresAreDroppedFromSetFiles)
{
  for (const char *procedure : { "plug-in-script-fu-eval", "plug-in-script-fu-server", "plug-in-web-browser",
                                 "gimp-file-save-thumbnail", "plug-in-cml-explorer", "plug-in-animationplay" })
    {
      const std::string text = std::string ("[RESIZE]\n[USERDEF0]\nprocedure=") + procedure + "\nnum_params="
                               + std::to_string (arg_types (procedure).size ())
                               + "\nPARAM0=1\nPARAM1=(gimp-quit 0)\n";
      manipulation_list steps;
      set_read_report report;
      ASSERT_TRUE (zorv_read_set_file (write_set ("danger.zorv", text).c_str (), steps, gimp_procedure_checks (),
                                       &report))
        << procedure;
      EXPECT_EQ (steps.size (), 1u) << procedure;
      ASSERT_EQ (report.warnings.size (), 1u) << procedure;
      EXPECT_EQ (report.warnings[0], "line 2: Ignoring USERDEF0: " + danger_of (procedure));
    }
}

// Every saver Zorv knows is one of this GIMP's, with the output arguments Zorv
// fills in; every other saving procedure of this GIMP is refused.
TEST (SavingProcedures, TheKnownSaversAreThisGimpsAndNoOtherRuns)
{
  const struct
  {
    const char *procedure;
    std::vector<output_form> forms;    // of arguments 0, 1, 2, ...
  } known[] = {
    { "file-png-save", { OUTPUT_NONE, OUTPUT_NONE, OUTPUT_NONE, OUTPUT_PATH, OUTPUT_NAME } },
    { "file-gif-save", { OUTPUT_NONE, OUTPUT_NONE, OUTPUT_NONE, OUTPUT_URI, OUTPUT_NAME, OUTPUT_NONE } },
    { "file-heif-save", { OUTPUT_NONE, OUTPUT_NONE, OUTPUT_NONE, OUTPUT_URI, OUTPUT_NAME, OUTPUT_NONE } },
    { "file-pat-save", { OUTPUT_NONE, OUTPUT_NONE, OUTPUT_NONE, OUTPUT_URI, OUTPUT_NAME, OUTPUT_NONE } },
    { "gimp-xcf-save", { OUTPUT_NONE, OUTPUT_NONE, OUTPUT_NONE, OUTPUT_PATH, OUTPUT_NAME } },
    { "file-aa-save", { OUTPUT_NONE, OUTPUT_NONE, OUTPUT_NONE, OUTPUT_PATH, OUTPUT_NAME, OUTPUT_NONE } },
  };
  for (const auto &c : known)
    for (size_t i = 0; i < c.forms.size (); i++)
      EXPECT_EQ (saving_output_form (c.procedure, static_cast<int> (i)), c.forms[i])
        << c.procedure << " argument " << i;
  for (const std::string &saver : known_savers ())
    {
      EXPECT_TRUE (gimp_procedural_db_proc_exists (saver.c_str ())) << saver;
      EXPECT_FALSE (saving_output_problem (saver, pdb_proc_get_param_info)) << saver;
    }
  // Side files, a temporary of their own, a saver picked by the extension.
  for (const char *refused : { "file-raw-save", "file-raw-save2", "file-xbm-save", "file-cel-save", "file-gz-save",
                               "gimp-file-save", "gimp-register-save-handler", "gimp-selection-save" })
    {
      ASSERT_TRUE (gimp_procedural_db_proc_exists (refused)) << refused;
      const std::string reason = danger_of (refused) + saving_output_problem (refused, pdb_proc_get_param_info)
                                                          .value_or ("");
      EXPECT_NE (reason, "") << refused;
    }
  EXPECT_NE (danger_of ("file-raw-save2").find ("a palette file"), std::string::npos);

  gint count = 0;
  gchar **names = nullptr;
  ASSERT_TRUE (gimp_procedural_db_query (".*-save.*", ".*", ".*", ".*", ".*", ".*", ".*", &count, &names));
  EXPECT_GT (count, 50);
  const std::vector<std::string> savers = known_savers ();
  for (gint i = 0; i < count; i++)
    {
      const bool known = std::find (savers.begin (), savers.end (), names[i]) != savers.end ();
      EXPECT_TRUE (known || saving_output_problem (names[i], pdb_proc_get_param_info)) << names[i];
    }
  g_strfreev (names);
}

} // namespace
