// Plug-in entry: registers Zorv's procedure with GIMP and opens the main window
// when GIMP runs it.
#include "zorv-gui.hpp"
#include "zorv-utils.hpp"

#include <libgimp/gimp.h>

#include <glib/gi18n-lib.h>
#include <libintl.h>

static void query ();
static void run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals);

const GimpPlugInInfo PLUG_IN_INFO = {
  nullptr,
  nullptr,
  query,
  run,
};

static const char refusal_message[] = "Zorv can't run in non-interactive mode. At least for now...";

// GIMP reads the return values after run returns, so they live for the process.
static GimpParam values[1];

static void
query ()
{
  static const GimpParamDef args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
  };

  const auto localedir = get_zorv_localedir ();
  gimp_plugin_domain_register (ZORV_GETTEXT_DOMAIN, localedir ? localedir->c_str () : nullptr);

  gimp_install_procedure ("plug-in-zorv", "Zorv", _("Applies GIMP manipulations on groups of images"),
                          "Zorv developers <zorv-dev@users.invalid>",
                          "Copyright (C) 2014-2026 the Zorv developers, https://zorv.invalid", "2014",
                          "Zorv...", "", GIMP_PLUGIN, G_N_ELEMENTS (args), 0, args, nullptr);
  gimp_plugin_menu_register ("plug-in-zorv", "<Image>/File/Open");
}

// Binds the message catalogue beside the executable; without that folder the
// catalogue stays at gettext's default, never a path relative to the working folder.
static void
bind_message_catalogue ()
{
  const auto localedir = get_zorv_localedir ();
  if (localedir)
    bindtextdomain (ZORV_GETTEXT_DOMAIN, localedir->c_str ());
  bind_textdomain_codeset (ZORV_GETTEXT_DOMAIN, "UTF-8");
  textdomain (ZORV_GETTEXT_DOMAIN);
}

static void
run (const gchar *, gint nparams, const GimpParam *param, gint *nreturn_vals, GimpParam **return_vals)
{
  *nreturn_vals = 1;
  *return_vals = values;
  bind_message_catalogue ();
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;

  const gint32 run_mode = nparams > 0 ? param[0].data.d_int32 : GIMP_RUN_NONINTERACTIVE;
  if (run_mode == GIMP_RUN_INTERACTIVE || run_mode == GIMP_RUN_WITH_LAST_VALS)
    {
      zorv_show_gui ();
      return;
    }

  g_message ("%s", refusal_message);
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
}

MAIN ()
