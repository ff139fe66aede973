// Runs GoogleTest cases inside a real GIMP: this executable is a GIMP plug-in
// whose one procedure runs the linked tests, so the cases can call the PDB and
// open windows. The runner script starts GIMP and calls the procedure.
#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef ZORV_TEST_PROCEDURE
#error "ZORV_TEST_PROCEDURE must name the test procedure"
#endif

static void query ();
static void run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = { nullptr, nullptr, query, run };

static void
query ()
{
  static const GimpParamDef args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("filter"), const_cast<gchar *> ("GoogleTest filter") },
    { GIMP_PDB_STRING, const_cast<gchar *> ("result-file"), const_cast<gchar *> ("Where the exit code goes") },
  };
  gimp_install_procedure (ZORV_TEST_PROCEDURE, "Zorv tests", "Runs Zorv's tests inside GIMP", "Zorv developers",
                          "Zorv developers", "2026", nullptr, "", GIMP_PLUGIN, G_N_ELEMENTS (args), 0, args,
                          nullptr);
}

static void
run (const gchar *, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
  static GimpParam values[1];
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 1;
  *return_vals = values;
  if (nparams < 3)
    {
      values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
      return;
    }

  std::string filter = std::string ("--gtest_filter=") + (param[1].data.d_string ? param[1].data.d_string : "*");
  std::vector<char *> argv = { const_cast<char *> (ZORV_TEST_PROCEDURE), filter.data (), nullptr };
  int argc = 2;
  testing::InitGoogleTest (&argc, argv.data ());
  const int result = RUN_ALL_TESTS ();
  std::fflush (stdout);

  if (FILE *out = std::fopen (param[2].data.d_string, "w"))
    {
      std::fprintf (out, "%d\n", result);
      std::fclose (out);
    }
}

MAIN ()
