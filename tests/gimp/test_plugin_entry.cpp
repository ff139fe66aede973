// Zorv's registration with GIMP and its refusal of non-interactive runs.
#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <string>

namespace {

// The defaults are the values a caller sees when the lookup fails or the procedure takes no
// arguments. They differ from what the registration test expects, so an unfilled field cannot pass
// for a real one.
struct proc_info
{
  bool found = false;
  std::string blurb, date;
  GimpPDBProcType type = GIMP_INTERNAL;
  gint num_args = 0, num_values = 0;
  GimpPDBArgType first_arg_type = GIMP_PDB_END;
  std::string first_arg_name;
};

proc_info
query_procedure (const char *name)
{
  proc_info info;
  // These start uninitialised and may be read or freed only after a successful lookup, which is
  // why the function returns early when nothing was found.
  gchar *blurb, *help, *author, *copyright, *date;
  GimpParamDef *args = nullptr, *values = nullptr;
  info.found = gimp_procedural_db_proc_info (name, &blurb, &help, &author, &copyright, &date, &info.type,
                                             &info.num_args, &info.num_values, &args, &values);
  if (!info.found)
    return info;
  info.blurb = blurb;
  info.date = date;
  if (info.num_args > 0)
    {
      // The name is copied into a std::string here because gimp_destroy_paramdefs below frees the
      // original along with the array.
      info.first_arg_type = args[0].type;
      info.first_arg_name = args[0].name;
    }
  g_free (blurb);
  g_free (help);
  g_free (author);
  g_free (copyright);
  g_free (date);
  gimp_destroy_paramdefs (args, info.num_args);
  gimp_destroy_paramdefs (values, info.num_values);
  return info;
}

GimpPDBStatusType
run_zorv (gint32 run_mode)
{
  gint n = 0;
  GimpParam *values = gimp_run_procedure ("plug-in-zorv", &n, GIMP_PDB_INT32, run_mode, GIMP_PDB_END);
  // The first value a GIMP procedure returns is its status. It has to be copied out before the
  // array is destroyed.
  const GimpPDBStatusType status = values[0].data.d_status;
  gimp_destroy_params (values, n);
  return status;
}

TEST (PluginEntry, RegisteredWithOneRunModeParameter)
{
  const proc_info info = query_procedure ("plug-in-zorv");
  ASSERT_TRUE (info.found);
  EXPECT_EQ (info.blurb, "Zorv");
  EXPECT_EQ (info.date, "2014");
  EXPECT_EQ (info.type, GIMP_PLUGIN);
  EXPECT_EQ (info.num_args, 1);
  EXPECT_EQ (info.num_values, 0);
  EXPECT_EQ (info.first_arg_type, GIMP_PDB_INT32);
  EXPECT_EQ (info.first_arg_name, "run-mode");
}

TEST (PluginEntry, MenuEntryUnderFileOpenForAnyImage)
{
  gint n = 0;
  GimpParam *values = gimp_run_procedure ("gimp-plugins-query", &n, GIMP_PDB_STRING, "zorv", GIMP_PDB_END);
  ASSERT_EQ (values[0].data.d_status, GIMP_PDB_SUCCESS);
  // Return values: count, menu paths, count, accelerators, count, locations,
  // count, image types, count, install times, count, procedure names.
  const gint count = values[1].data.d_int32;
  bool found = false;
  for (gint i = 0; i < count; i++)
    {
      // The arrays run in parallel, so index i means the same plug-in in each. The query is a
      // search and may return other entries, hence the check by procedure name.
      if (std::string (values[12].data.d_stringarray[i]) != "plug-in-zorv")
        continue;
      found = true;
      EXPECT_EQ (std::string (values[2].data.d_stringarray[i]), "<Image>/File/Open/Zorv...");
      EXPECT_EQ (std::string (values[8].data.d_stringarray[i]), "");
    }
  EXPECT_TRUE (found);
  gimp_destroy_params (values, n);
}

TEST (PluginEntry, NonInteractiveRunsAreRefused)
{
  // There is no display here: a run that tried to open its window would crash
  // instead of answering with a calling error.
  EXPECT_EQ (run_zorv (GIMP_RUN_NONINTERACTIVE), GIMP_PDB_CALLING_ERROR);
  // GIMP's run modes are 0, 1 and 2, so 7 stands for a mode the plug-in cannot know.
  EXPECT_EQ (run_zorv (7), GIMP_PDB_CALLING_ERROR);
}

} // namespace
