// The main window under a user's hands: key presses and clicks that the display
// server makes, some of them while the window is busy with a file and cannot
// handle them, and the progress bar as the screen shows it when a file starts.
#include "window-script.hpp"

#include "engine/engine.hpp"
#include "model/steps.hpp"

#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <functional>

using namespace window_script;

namespace {

// What the test does in the middle of a file; see install_at_work.
std::function<void ()> while_working;

void
run_at_work (const gchar *, gint, const GimpParam *, gint *nreturn_vals, GimpParam **return_vals)
{
  static GimpParam values[1];
  values[0].type = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 1;
  *return_vals = values;
  if (while_working)
    while_working ();
}

constexpr char at_work[] = "zorv-test-at-work";

// A procedure of this test that an other-procedure step runs. GIMP calls it back
// while the engine is in the middle of a file and the window handles no events,
// so what while_working does happens during that file, as a user's clicks during
// a large file would.
void
install_at_work ()
{
  static bool installed = false;
  if (installed)
    return;
  static const GimpParamDef args[] = {
    { GIMP_PDB_INT32, const_cast<gchar *> ("run-mode"), const_cast<gchar *> ("Run mode") },
    { GIMP_PDB_IMAGE, const_cast<gchar *> ("image"), const_cast<gchar *> ("Image") },
    { GIMP_PDB_DRAWABLE, const_cast<gchar *> ("drawable"), const_cast<gchar *> ("Drawable") },
  };
  gimp_install_temp_proc (at_work, "Zorv test step", "Runs the test's code in the middle of a file", "Zorv developers",
                          "Zorv developers", "2026", nullptr, "*", GIMP_TEMPORARY, G_N_ELEMENTS (args), 0, args,
                          nullptr, run_at_work);
  installed = true;
}

void
append_at_work_step ()
{
  auto &settings = zorv_append_manipulation (MANIP_USERDEF)->get<userdef_settings> ();
  settings.procedure = at_work;
  gimp_param_array params (3);
  params[0].type = GIMP_PDB_INT32;
  params[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  params[1].type = GIMP_PDB_IMAGE;
  params[2].type = GIMP_PDB_DRAWABLE;
  settings.params = std::move (params);
}

bool
sensitive (GtkWidget *widget)
{
  return gtk_widget_get_sensitive (widget);
}

std::string
bar_text ()
{
  const gchar *text = gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible));
  return text ? text : "";
}

bool
exists (const std::string &path)
{
  return g_file_test (path.c_str (), G_FILE_TEST_EXISTS);
}

class UserInput : public testing::Test
{
protected:
  void
  SetUp () override
  {
    zorv_selected_manipulations.clear ();
    install_at_work ();
  }

  void
  TearDown () override
  {
    while_working = nullptr;
    zorv_selected_manipulations.clear ();
  }

  // Files named names in a new folder in, and an empty folder out.
  std::vector<std::string>
  make_inputs (const std::string &name, const std::vector<std::string> &names)
  {
    in = make_folder (name + "-in");
    out = make_folder (name + "-out");
    std::vector<std::string> paths;
    for (const std::string &file : names)
      paths.push_back (make_image (in + "/" + file, 8, 6));
    return paths;
  }

  step
  apply_to (const std::vector<std::string> *inputs)
  {
    return [this, inputs] {
      for (const std::string &input : *inputs)
        add_input_file (win (), input.c_str ());
      win ().output_folder = out;
      focus_main_window ();
      respond (GTK_RESPONSE_APPLY);
    };
  }

  std::string in, out;
};

// Escape closes neither a busy window nor an idle one that holds a set and a
// list, also when it comes right after the Escape that closed a menu.
TEST_F (UserInput, EscapeNeverClosesTheWindow)
{
  const std::vector<std::string> inputs = make_inputs ("escape", { "a.png", "b.png" });
  append_at_work_step ();
  int files_started = 0;
  while_working = [&] {
    if (files_started++ == 0)
      xdotool ({ "key", "Escape" });
  };
  GtkWidget *button_add = nullptr;

  run_main_window ({
    apply_to (&inputs),
    wait_until ([] { return !win ().is_busy; }, "the end of the batch"),
    [&] {
      // The Escape pressed during the first file ended neither the run nor the window.
      EXPECT_EQ (files_started, 2);
      EXPECT_TRUE (exists (out + "/a.png"));
      EXPECT_TRUE (exists (out + "/b.png"));
      xdotool ({ "key", "Escape" });
    },
    [] {},
    [&] {
      ASSERT_NE (win ().window, nullptr);
      button_add = children_of (win ().hbox_sequence).back ();
      point_at (button_add);
      xdotool ({ "click", "1" });
    },
    wait_until ([] { return gtk_widget_get_mapped (win ().popmenu_add); }, "the add menu"),
    [] { xdotool ({ "key", "Escape" }); },
    wait_until ([] { return !gtk_widget_get_mapped (win ().popmenu_add); }, "the add menu to close"),
    [] { xdotool ({ "key", "Escape" }); },
    [] {},
    [&] {
      ASSERT_NE (win ().window, nullptr);
      EXPECT_TRUE (gtk_widget_get_visible (win ().window));
      EXPECT_EQ (zorv_selected_manipulations.size (), 1u);
      EXPECT_EQ (win ().input_filenames, inputs);
    },
  });
}

// Two clicks on Stop while a file is processed: the first stops the run after
// that file, the second finds Apply in Stop's place and must not start a new run.
TEST_F (UserInput, ClicksOnStopQueuedDuringAFileNeverStartABatch)
{
  const std::vector<std::string> inputs = make_inputs ("queued", { "a.png", "b.png", "c.png" });
  append_at_work_step ();
  int files_started = 0;
  while_working = [&] {
    if (files_started++ > 0)
      return;
    point_at (action_button (GTK_RESPONSE_CANCEL));
    xdotool ({ "click", "--repeat", "2", "--delay", "150", "1" });
  };

  run_main_window ({
    apply_to (&inputs),
    wait_until ([] { return !win ().is_busy; }, "the stop"),
    wait_until ([] { return sensitive (action_button (GTK_RESPONSE_APPLY)); }, "Apply to come back"),
    // Time for a run that a click started to show itself.
    [] {},
    [] {},
    [&] {
      EXPECT_EQ (files_started, 1);
      EXPECT_FALSE (win ().is_busy);
      // A second run would ask whether to overwrite a.png.
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
      EXPECT_EQ (bar_text (), "Operations stopped");
      EXPECT_TRUE (exists (out + "/a.png"));
      EXPECT_FALSE (exists (out + "/b.png"));
      EXPECT_FALSE (exists (out + "/c.png"));
    },
  });
}

// A double click on Stop while the window is responsive: Apply shows under the
// pointer at once, but the second click must not reach it. With an empty set a
// click on Apply would say so.
TEST_F (UserInput, DoubleClickOnStopNeverReachesApply)
{
  run_main_window ({
    [] {
      zorv_set_busy (win (), TRUE);
      focus_main_window ();
    },
    [] {
      point_at (action_button (GTK_RESPONSE_CANCEL));
      xdotool ({ "click", "--repeat", "2", "--delay", "150", "1" });
    },
    wait_until ([] { return !win ().is_busy; }, "the stop"),
    [] {
      EXPECT_TRUE (gtk_widget_get_visible (action_button (GTK_RESPONSE_APPLY)));
      EXPECT_FALSE (sensitive (action_button (GTK_RESPONSE_APPLY)));
    },
    wait_until ([] { return sensitive (action_button (GTK_RESPONSE_APPLY)); }, "Apply to come back"),
    [] { EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ()); },
    // Apply itself still answers a click.
    [] { xdotool ({ "click", "1" }); },
    wait_until ([] { return !open_windows (GTK_TYPE_MESSAGE_DIALOG).empty (); }, "Apply's message"),
    [] { EXPECT_EQ (take_message (), "The manipulations set is empty!"); },
  });
}

// A double click on Apply: Stop shows under the pointer at once, but the second
// click must not stop the run the first one started.
TEST_F (UserInput, DoubleClickOnApplyNeverReachesStop)
{
  const std::vector<std::string> inputs = make_inputs ("double-apply", { "a.png", "b.png", "c.png" });
  zorv_append_manipulation (MANIP_FLIPROTATE);
  run_main_window ({
    [&] {
      for (const std::string &input : inputs)
        add_input_file (win (), input.c_str ());
      win ().output_folder = out;
      focus_main_window ();
      point_at (action_button (GTK_RESPONSE_APPLY));
      xdotool ({ "click", "--repeat", "2", "--delay", "150", "1" });
    },
    wait_until ([] { return g_str_has_prefix (bar_text ().c_str (), "End") || bar_text () == "Operations stopped"; },
                "the end of the batch"),
    [&] {
      EXPECT_NE (bar_text (), "Operations stopped");
      for (const char *name : { "a.png", "b.png", "c.png" })
        EXPECT_TRUE (exists (out + "/" + name)) << name;
    },
  });
}

// When a file starts, the screen already shows its name and the fraction done,
// also for a name that is not UTF-8, and nothing asks Pango to draw such a name.
TEST_F (UserInput, TheBarShowsTheFileBeingWorkedOn)
{
  const std::vector<std::string> inputs = make_inputs ("bar", { "first.png", "caf\xe9.png", "last.png" });
  const char *const expected_texts[] = {
    "Working on file \"first.png\"...",
    "Working on file \"caf\xef\xbf\xbd.png\"...",
    "Working on file \"last.png\"...",
  };
  append_at_work_step ();

  struct moment
  {
    std::string text;
    double fraction;
    GdkPixbuf *pixels;
  };
  std::vector<moment> at_start;
  while_working = [&] {
    at_start.push_back ({ bar_text (), gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (win ().progressbar_visible)),
                          screen_pixels (win ().progressbar_visible) });
  };
  int pango_warnings = 0;
  const guint handler = g_log_set_handler (
    "Pango", GLogLevelFlags (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
    [] (const gchar *, GLogLevelFlags, const gchar *, gpointer count) { ++*static_cast<int *> (count); },
    &pango_warnings);

  std::vector<GdkPixbuf *> drawn;
  std::vector<step> steps = { apply_to (&inputs), wait_until ([] { return !win ().is_busy; }, "the end") };
  // The same text and fraction drawn by the window at rest, to compare with.
  for (size_t i = 0; i < std::size (expected_texts); i++)
    {
      steps.push_back ([&, i] { zorv_progress_bar_set (win (), expected_texts[i], i / 3.0); });
      steps.push_back ([&] { drawn.push_back (screen_pixels (win ().progressbar_visible)); });
    }
  run_main_window (steps);
  g_log_remove_handler ("Pango", handler);

  ASSERT_EQ (at_start.size (), std::size (expected_texts));
  ASSERT_EQ (drawn.size (), std::size (expected_texts));
  for (size_t i = 0; i < at_start.size (); i++)
    {
      EXPECT_EQ (at_start[i].text, expected_texts[i]) << i;
      EXPECT_DOUBLE_EQ (at_start[i].fraction, i / 3.0) << i;
      EXPECT_TRUE (same_pixels (at_start[i].pixels, drawn[i])) << "the screen at the start of file " << i;
      if (i > 0)
        {
          EXPECT_FALSE (same_pixels (at_start[i].pixels, at_start[i - 1].pixels)) << i;
        }
    }
  EXPECT_EQ (pango_warnings, 0);
  for (const moment &m : at_start)
    g_object_unref (m.pixels);
  for (GdkPixbuf *pixels : drawn)
    g_object_unref (pixels);
}

} // namespace
