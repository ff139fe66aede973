// The main window: its idle and busy states, the Apply checks and the start of a
// batch with the overwrite question, the output folder buttons, the About box,
// the window services, and a screenshot of the whole window.
#include "test-mounts.hpp"
#include "window-script.hpp"

#include "model/setfile.hpp"
#include "model/steps.hpp"
#include "engine/engine.hpp"
#include "engine/naming.hpp"
#include "engine/operations.hpp"
#include "ui/parallel-run.hpp"
#include "ui/preferences.hpp"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

using namespace window_script;

namespace {

// The fixture isolates two things that belong to the whole process: the step list
// zorv_selected_manipulations, which the tests fill before they open a window, and HOME, which
// some of them replace. Both are put back around each test, so a test can append steps or move the
// home folder without cleaning up itself.
class MainWindow : public testing::Test
{
protected:
  void
  SetUp () override
  {
    zorv_selected_manipulations.clear ();
    // g_getenv gives null when HOME is not set, and a std::string can't be built from null, so an
    // empty string stands in for it.
    const char *home = g_getenv ("HOME");
    saved_home = home ? home : "";
  }

  void
  TearDown () override
  {
    zorv_selected_manipulations.clear ();
    g_setenv ("HOME", saved_home.c_str (), TRUE);
  }

  std::string saved_home;
};

// Returns the whole file as one string. A file that can't be opened gives an empty string and no
// exception, so a comparison with "old" simply fails for a missing output.
std::string
read_file (const std::string &path)
{
  std::ifstream in (path);
  std::stringstream text;
  text << in.rdbuf ();
  return text.str ();
}

// Reads the widget's own flag. A widget inside a hidden parent still counts as visible here, so
// tests that need to know what is really on screen ask gtk_widget_get_mapped instead.
bool
visible (GtkWidget *widget)
{
  return gtk_widget_get_visible (widget);
}

// This too is the widget's own flag, without the state it inherits. The busy checks therefore look
// at the two panels themselves: a button inside a disabled panel would still report TRUE.
bool
sensitive (GtkWidget *widget)
{
  return gtk_widget_get_sensitive (widget);
}

// The allocation has a meaning only after the window has been laid out, and two edges can be
// compared only because the buttons asked about share one action area.
int
left_edge (int response)
{
  GtkAllocation allocation;
  gtk_widget_get_allocation (action_button (response), &allocation);
  return allocation.x;
}

// Apply is checked for being visible but not for being sensitive: after a stop it shows before it
// answers. A test that depends on Apply answering waits for its sensitivity on its own.
void
expect_idle ()
{
  EXPECT_FALSE (win ().is_busy);
  EXPECT_TRUE (visible (action_button (GTK_RESPONSE_APPLY)));
  EXPECT_FALSE (visible (action_button (GTK_RESPONSE_CANCEL)));
  EXPECT_TRUE (sensitive (action_button (GTK_RESPONSE_CLOSE)));
  EXPECT_TRUE (sensitive (action_button (GTK_RESPONSE_HELP)));
  EXPECT_TRUE (sensitive (win ().panel_sequence));
  EXPECT_TRUE (sensitive (win ().panel_options));
}

// The mirror of expect_idle, with one addition: the progress bar must stay sensitive while both
// panels are disabled, so it may not end up inside either of them.
void
expect_busy ()
{
  EXPECT_TRUE (win ().is_busy);
  EXPECT_FALSE (visible (action_button (GTK_RESPONSE_APPLY)));
  EXPECT_TRUE (visible (action_button (GTK_RESPONSE_CANCEL)));
  EXPECT_FALSE (sensitive (action_button (GTK_RESPONSE_CLOSE)));
  EXPECT_FALSE (sensitive (action_button (GTK_RESPONSE_HELP)));
  EXPECT_FALSE (sensitive (win ().panel_sequence));
  EXPECT_FALSE (sensitive (win ().panel_options));
  EXPECT_TRUE (sensitive (win ().progressbar_visible));
}

TEST_F (MainWindow, IdleAfterConstruction)
{
  run_main_window ({ [] {
    // Everything below works on this window, so the check has to be an ASSERT. Inside a step it
    // returns from that lambda only, not from the test function.
    ASSERT_NE (win ().window, nullptr);
    EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (win ().window)), "Zorv");
    EXPECT_FALSE (gtk_window_get_resizable (GTK_WINDOW (win ().window)));
    EXPECT_FALSE (gtk_window_get_modal (GTK_WINDOW (win ().window)));
    expect_idle ();

    // About apart at the start of the row, then Close and Apply from left to right.
    GtkWidget *area = gtk_dialog_get_action_area (GTK_DIALOG (win ().window));
    EXPECT_TRUE (gtk_button_box_get_child_secondary (GTK_BUTTON_BOX (area), action_button (GTK_RESPONSE_HELP)));
    EXPECT_LT (left_edge (GTK_RESPONSE_HELP), left_edge (GTK_RESPONSE_CLOSE));
    EXPECT_LT (left_edge (GTK_RESPONSE_CLOSE), left_edge (GTK_RESPONSE_APPLY));

    // Everything is shown but the preview button.
    EXPECT_FALSE (visible (win ().button_preview));
    // Mapped is stronger than visible: it also fails when a parent of the widget is hidden or the
    // widget was never put into the window.
    for (GtkWidget *widget : { win ().treeview_files, win ().button_outfolder, win ().button_samefolder, win ().check_keepfolderhierarchy,
                               win ().check_keepdates, win ().progressbar_visible, win ().hbox_sequence })
      EXPECT_TRUE (gtk_widget_get_mapped (widget));
    EXPECT_FALSE (sensitive (win ().button_samefolder));

    // The options start unticked; the delete option exists but is not in the window.
    for (GtkWidget *check : { win ().check_keepfolderhierarchy, win ().check_keepdates, win ().check_deleteondone })
      EXPECT_FALSE (gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (check)));
    EXPECT_EQ (gtk_widget_get_parent (win ().check_deleteondone), nullptr);
    EXPECT_EQ (win ().options.keepfolderhierarchy, 0);
    EXPECT_EQ (win ().options.keepdates, 0);
    EXPECT_EQ (win ().options.alertoverwrite, 0);
    EXPECT_EQ (win ().options.deleteondone, 0);
    EXPECT_TRUE (win ().input_filenames.empty ());
    EXPECT_DOUBLE_EQ (gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (win ().progressbar_visible)), 0.0);

    // With an empty set the add button is the whole row.
    const auto row = children_of (win ().hbox_sequence);
    ASSERT_EQ (row.size (), 1u);
    // A stock button reports its stock id as its label, not the word on the screen, so the
    // comparison holds in whatever language the test runs.
    EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (row[0])), GTK_STOCK_ADD);
  } });
}

// Drives the busy state by hand, without the engine. Each change and its check are separate steps,
// so the window's loop gets a turn between them. The last pair sends the response of the Stop
// button instead of calling zorv_set_busy, and must reach the same idle state.
TEST_F (MainWindow, BusyStateAndStop)
{
  run_main_window ({
    [] { zorv_set_busy (win (), TRUE); },
    [] { expect_busy (); },
    [] { zorv_set_busy (win (), FALSE); },
    [] { expect_idle (); },
    [] {
      zorv_set_busy (win (), TRUE);
      respond (GTK_RESPONSE_CANCEL);
    },
    // Stop returns to idle at once, with no batch to wait for.
    [] { expect_idle (); },
  });
}

TEST_F (MainWindow, ApplyChecksTheSetFirstThenTheFiles)
{
  struct apply_case
  {
    const char *name;
    bool with_step, with_file;
    const char *message;
  };
  // The first case settles the order of the checks: with both set and list empty, only the message
  // about the set may come. The second shows that a file in the list does not change that, and the
  // third that the list is looked at once the set holds a step.
  const apply_case cases[] = {
    { "empty set, empty list", false, false, "The manipulations set is empty!" },
    { "empty set, one file", false, true, "The manipulations set is empty!" },
    { "one step, empty list", true, false, "The file list is empty!" },
  };
  const std::string image = make_image (make_folder ("apply") + "/a.png", 4, 4);
  for (const auto &c : cases)
    {
      // The fixture clears the set once per test, not once per case, so a step left from one round
      // would turn an "empty set" case into another one.
      zorv_selected_manipulations.clear ();
      if (c.with_step)
        zorv_append_manipulation (MANIP_RESIZE);
      run_main_window ({
        [&] {
          if (c.with_file)
            add_input_file (win (), image.c_str ());
          respond (GTK_RESPONSE_APPLY);
        },
        [&] {
          GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
          ASSERT_NE (box, nullptr) << c.name;
          EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (box)), GTK_WINDOW (win ().window)) << c.name;
          EXPECT_TRUE (gtk_window_get_modal (GTK_WINDOW (box))) << c.name;
          // No GtkMessageType has the value -1, so the comparison below can't pass by accident if
          // the property is not written.
          gint type = -1;
          g_object_get (box, "message-type", &type, nullptr);
          EXPECT_EQ (type, GTK_MESSAGE_ERROR) << c.name;
          // Taking the message also has to get rid of the box: the next step expects no message
          // box at all, which is how a second message would be noticed.
          EXPECT_EQ (take_message (), c.message) << c.name;
        },
        // Only the one message, and no batch started.
        [&] {
          EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ()) << c.name;
          expect_idle ();
        },
      });
    }
}

// The real engine runs: Apply copies the options, resets the overwrite policy and
// asks before replacing an existing output.
TEST_F (MainWindow, ApplyStartsTheBatchAndAsksBeforeOverwriting)
{
  const std::string in = make_folder ("batch-in");
  const std::string out = make_folder ("batch-out");
  const std::string input = make_image (in + "/photo.png", 8, 6);
  const std::string output = out + "/photo.png";
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // old content is on disk before the batch starts.
  std::ofstream (output) << "old";
  // Kept to show at the end that the source was left alone, although the delete option is ticked
  // for this run.
  const std::string input_before = read_file (input);
  // The rename step is left at its defaults, with which photo.png comes out as photo.png. That
  // makes the output collide with the file just written; a step that changed the name would bring
  // no question.
  zorv_append_manipulation (MANIP_RENAME);

  // Looks for the box by its full text, so another message box is not mistaken for it. It gives
  // null while there is none, which lets wait_until poll it, and it searches again on every call
  // because each batch opens a new box.
  auto question = [] () -> GtkWidget * {
    for (GtkWidget *box : open_windows (GTK_TYPE_MESSAGE_DIALOG))
      if (message_text (box) == "File photo.png already exists, overwrite it?")
        return box;
    return nullptr;
  };
  // Under the question, not in the button row.
  auto always_check = [] (GtkWidget *box) -> GtkWidget * {
    for (GtkWidget *child : children_of (gtk_message_dialog_get_message_area (GTK_MESSAGE_DIALOG (box))))
      if (GTK_IS_CHECK_BUTTON (child))
        return child;
    return nullptr;
  };
  auto not_busy = [] { return !win ().is_busy; };

  run_main_window ({
    [&] {
      add_input_file (win (), input.c_str ());
      win ().output_folder = out;
      // Set to something other than the expected OVERWRITE_ASK on purpose. If the policy started
      // as OVERWRITE_ASK, the check in the next step would pass even if Apply left it alone.
      win ().options.alertoverwrite = OVERWRITE_NEVER;
      // Two options are ticked and the folder hierarchy is not, so the later checks see both
      // values being copied from the check buttons into the options.
      gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (win ().check_keepdates), TRUE);
      gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (win ().check_deleteondone), TRUE);
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([&] { return question () != nullptr; }, "the overwrite question"),
    [&] {
      EXPECT_EQ (win ().options.alertoverwrite, OVERWRITE_ASK);
      EXPECT_TRUE (win ().options.keepdates);
      EXPECT_TRUE (win ().options.deleteondone);
      EXPECT_FALSE (win ().options.keepfolderhierarchy);
      // The batch counts as busy for as long as it waits for the answer, so the panels stay locked
      // behind the question.
      expect_busy ();
      GtkWidget *box = question ();
      ASSERT_NE (box, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (box)), "Overwrite?");
      EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (box)), GTK_WINDOW (win ().window));
      gint type = -1;
      g_object_get (box, "message-type", &type, nullptr);
      EXPECT_EQ (type, GTK_MESSAGE_QUESTION);
      GtkWidget *check = always_check (box);
      ASSERT_NE (check, nullptr);
      EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (check)), "Always apply this decision");
      EXPECT_FALSE (gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (check)));
      // Yes and No keep their own size instead of the check button's width.
      GtkWidget *yes = gtk_dialog_get_widget_for_response (GTK_DIALOG (box), GTK_RESPONSE_YES);
      GtkWidget *no = gtk_dialog_get_widget_for_response (GTK_DIALOG (box), GTK_RESPONSE_NO);
      ASSERT_NE (yes, nullptr);
      ASSERT_NE (no, nullptr);
      EXPECT_EQ (children_of (gtk_dialog_get_action_area (GTK_DIALOG (box))).size (), 2u);
      for (GtkWidget *button : { yes, no })
        {
          GtkAllocation button_area, check_area;
          gtk_widget_get_allocation (button, &button_area);
          gtk_widget_get_allocation (check, &check_area);
          // A button stretched to the width of the check button would be as wide as it or wider,
          // so asking for less than half tells the two layouts apart clearly without fixing a size
          // in pixels.
          EXPECT_LT (button_area.width, check_area.width / 2);
        }
      // The check button stays unticked, so this No is an answer for one file and not a decision
      // for later ones.
      gtk_dialog_response (GTK_DIALOG (box), GTK_RESPONSE_NO);
    },
    wait_until (not_busy, "the end of the first batch"),
    [&] {
      expect_idle ();
      EXPECT_EQ (read_file (output), "old");
      // The file list and the output folder outlast a batch, so Apply alone starts the second one.
      // The question must come again, as the first answer was not to be kept.
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([&] { return question () != nullptr; }, "the second overwrite question"),
    [&] {
      GtkWidget *box = question ();
      ASSERT_NE (box, nullptr);
      gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (always_check (box)), TRUE);
      gtk_dialog_response (GTK_DIALOG (box), GTK_RESPONSE_YES);
    },
    wait_until (not_busy, "the end of the second batch"),
    [&] {
      expect_idle ();
      // The answer was Yes this time, so the old text must be gone from the output, while the
      // input still has the bytes read before the first batch.
      EXPECT_NE (read_file (output), "old");
      EXPECT_EQ (read_file (input), input_before);
      EXPECT_DOUBLE_EQ (gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (win ().progressbar_visible)), 1.0);
    },
  });
}

// Stop takes effect between two files: the file whose question is open is
// finished, the others are left alone.
TEST_F (MainWindow, StopEndsTheBatchAfterTheCurrentFile)
{
  const std::string in = make_folder ("stop-in");
  const std::string out = make_folder ("stop-out");
  std::vector<std::string> inputs;
  for (const char *name : { "a.png", "b.png", "c.png" })
    inputs.push_back (make_image (in + "/" + name, 8, 6));
  // Only the first output exists. The question therefore comes while a.png is in work and b.png
  // and c.png have not been started, which is the moment the test needs.
  std::ofstream (out + "/a.png") << "old";
  zorv_append_manipulation (MANIP_RENAME);
  // Three values are possible: -1 means Apply was never seen coming back, 0 that it came back
  // insensitive, 1 that it came back ready for clicks. Expecting 0 therefore also proves that the
  // handler ran.
  int apply_sensitive_when_shown = -1;

  run_main_window ({
    [&] {
      for (const std::string &input : inputs)
        add_input_file (win (), input.c_str ());
      win ().output_folder = out;
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([] { return !open_windows (GTK_TYPE_MESSAGE_DIALOG).empty (); }, "the overwrite question"),
    [&] {
      // Apply shows at once, but answers only once no click meant for Stop can reach it.
      g_signal_connect (action_button (GTK_RESPONSE_APPLY), "notify::visible",
                        G_CALLBACK (+[] (GtkWidget *apply, GParamSpec *, gpointer sensitive) {
                          if (gtk_widget_get_visible (apply))
                            *static_cast<int *> (sensitive) = gtk_widget_get_sensitive (apply);
                        }),
                        &apply_sensitive_when_shown);
      // Stop has to come before the answer. While the question is open the batch can't go on, so
      // the stop is already known when No lets a.png finish; the other way round, b.png could be
      // started in between.
      respond (GTK_RESPONSE_CANCEL);
      gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_MESSAGE_DIALOG)), GTK_RESPONSE_NO);
    },
    wait_until ([] { return !win ().is_busy; }, "the stop"),
    [&] { EXPECT_EQ (apply_sensitive_when_shown, 0); },
    wait_until ([] { return gtk_widget_get_sensitive (action_button (GTK_RESPONSE_APPLY)); }, "Apply"),
    [&] {
      expect_idle ();
      EXPECT_STREQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible)), "Operations stopped");
      // No was the answer for a.png, so its old content stays, and the two missing files show that
      // the batch did not go on to them.
      EXPECT_EQ (read_file (out + "/a.png"), "old");
      EXPECT_FALSE (g_file_test ((out + "/b.png").c_str (), G_FILE_TEST_EXISTS));
      EXPECT_FALSE (g_file_test ((out + "/c.png").c_str (), G_FILE_TEST_EXISTS));
    },
  });
}

// A step: the inputs into the list, out as the output folder, then Apply.
step
apply_to (const std::vector<std::string> &inputs, const std::string &out)
{
  // Both arguments are captured by reference and read only when the step runs. Callers must pass
  // named objects that live until then; a temporary would be gone. The step also adds the inputs
  // to the list, so a further Apply in the same window is sent with respond alone.
  return [&inputs, &out] {
    for (const std::string &input : inputs)
      add_input_file (win (), input.c_str ());
    win ().output_folder = out;
    respond (GTK_RESPONSE_APPLY);
  };
}

// "Use all processor cores" sits among the options, ticked where there are more
// than two cores.
TEST_F (MainWindow, AllCoresOptionFollowsTheMachine)
{
  // The second argument is std::nullopt here, where other tests pass true or false for all cores,
  // so that the check button is seen as the window itself set it.
  run_main_window (
    { [] {
      ASSERT_NE (win ().check_allcores, nullptr);
      EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (win ().check_allcores)), "Use all processor cores");
      EXPECT_TRUE (gtk_widget_get_mapped (win ().check_allcores));
      EXPECT_TRUE (gtk_widget_is_ancestor (win ().check_allcores, win ().panel_options));
      // The limit is strict: a machine with two cores starts unticked, one with three starts
      // ticked.
      EXPECT_EQ (static_cast<bool> (gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (win ().check_allcores))),
                 g_get_num_processors () > 2);
    } },
    std::nullopt);
}

// What this process writes on its standard output while it lives, the console
// lines of the window's runs among it.
class console_capture
{
public:
  console_capture () : path_ (work_dir () + "/console-" + std::to_string (++count_))
  {
    // Text still waiting in the buffer was printed before the capture began. Without this flush it
    // would be written out after the switch and land in the captured file.
    std::fflush (stdout);
    saved_ = dup (STDOUT_FILENO);
    const int file = open (path_.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // From here descriptor 1 leads to the file. The copy made by dup2 does not inherit O_CLOEXEC,
    // so programs started meanwhile keep a usable standard output; the extra descriptor is closed
    // as it is no longer needed.
    dup2 (file, STDOUT_FILENO);
    close (file);
  }
  ~console_capture () { restore (); }
  // Two copies would hold the same saved descriptor, and the second to be destroyed would restore
  // from and close a number that no longer belongs to it.
  console_capture (const console_capture &) = delete;
  console_capture &operator= (const console_capture &) = delete;

  // The lines that tell what loaded and saved each file.
  std::vector<std::string> codec_lines ()
  {
    // Ends the capture before reading: restore flushes what is still buffered into the file, and
    // from here on test output, failure messages included, goes to the console again.
    restore ();
    std::vector<std::string> lines;
    std::istringstream text (read_file (path_));
    // rfind with position 0 can match only at the start of the line, so this is a test for a
    // prefix. A line with "Loaded " further on is left out.
    for (std::string line; std::getline (text, line);)
      if (line.rfind ("Loaded ", 0) == 0)
        lines.push_back (line);
    return lines;
  }

private:
  // May run twice, from codec_lines and then from the destructor. The first call sets saved_ to -1
  // and the second returns at once, so the descriptor is closed exactly once. The flush must come
  // before dup2, or the last buffered lines would go to the console instead of the file.
  void restore ()
  {
    if (saved_ < 0)
      return;
    std::fflush (stdout);
    dup2 (saved_, STDOUT_FILENO);
    close (saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_ = -1;
  // Shared by all objects and raised before use, so the first capture writes to console-1, the
  // next to console-2, and none truncates the file of another.
  static inline int count_ = 0;
};

// "Load and save with GIMP's file plug-ins only" is the user's, not the set's: a
// click is kept in Zorv's own file in the GIMP folder, the next window starts
// with it, no set file carries it, and both ways of Apply hand it to the engine.
TEST_F (MainWindow, GimpFilePlugInsOnlyIsRememberedAndEveryApplyHonoursIt)
{
  const std::string preferences = window_preferences_path ();
  // A choice remembered from an earlier run would open the window with the box ticked and break
  // the check for the state without a preference. The file is removed at the end too, so that this
  // test leaves no choice behind.
  g_remove (preferences.c_str ());
  const std::string in = make_folder ("gimp-codecs-in");
  const std::string picture = in + "/picture.png";
  convert ({ "-size", "48x32", "plasma:red-blue", "-depth", "8", "PNG24:" + picture });
  const std::vector<std::string> inputs = { picture };
  zorv_append_manipulation (MANIP_CHANGEFORMAT)->get<changeformat_settings> ().format = FORMAT_PNG;
  // Waits for Apply to be sensitive as well as for the end of the busy state, since the two need
  // not come together.
  auto not_busy = [] { return !win ().is_busy && gtk_widget_get_sensitive (action_button (GTK_RESPONSE_APPLY)); };
  auto check = [] { return GTK_TOGGLE_BUTTON (win ().check_gimpcodecs); };

  run_main_window ({
    [&] {
      ASSERT_NE (win ().check_gimpcodecs, nullptr);
      EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (win ().check_gimpcodecs)),
                    "Load and save with GIMP's file plug-ins only");
      EXPECT_TRUE (gtk_widget_get_mapped (win ().check_gimpcodecs));
      EXPECT_TRUE (gtk_widget_is_ancestor (win ().check_gimpcodecs, win ().panel_options));
      EXPECT_FALSE (gtk_toggle_button_get_active (check ())) << "off without a preference";
      click (win ().check_gimpcodecs);
    },
    wait_until ([&] { return gtk_toggle_button_get_active (check ()); }, "the click on the check button"),
    [&] {
      take_screenshot ("gimp-codecs-option.png");
      // The file is read while the window is still open, so the choice has to be written at the
      // click and not when the window closes. The line after it looks for the option in the
      // serialized set, where it must not appear.
      EXPECT_NE (read_file (preferences).find ("gimp-codecs=true"), std::string::npos) << read_file (preferences);
      EXPECT_EQ (zorv_serialize_to_string (win ().set).find ("codecs"), std::string::npos);
    },
  });

  const std::string out = make_folder ("gimp-codecs-out");
  struct apply_case
  {
    const char *name;
    bool all_cores;
    bool gimp_codecs;
  };
  const apply_case cases[] = {
    { "in this process, GIMP's plug-ins only", false, true },
    { "on all cores, GIMP's plug-ins only", true, true },
    { "in this process, Zorv's codecs allowed", false, false },
    { "on all cores, Zorv's codecs allowed", true, false },
  };
  // Carries the choice from one window to the next. It starts as true from the click above; the
  // cases then set true, true, false, false, so the four windows must open with true, true, true
  // and false. The third case is the one that switches over, and the fourth proves that false is
  // remembered too.
  bool last_choice = true;
  for (const apply_case &c : cases)
    {
      // Declared outside the steps because one step creates it and a later one reads it. It goes
      // away at the end of each round, which gives standard output back even if the reading step
      // was not reached.
      std::unique_ptr<console_capture> console;
      run_main_window (
        {
          [&] {
            EXPECT_EQ (static_cast<bool> (gtk_toggle_button_get_active (check ())), last_choice)
              << c.name << ": the window opens with the last choice";
            gtk_toggle_button_set_active (check (), c.gimp_codecs);
            last_choice = c.gimp_codecs;
            // The output of the round before would bring up the overwrite question, and identify
            // could then be looking at an old picture instead of this round's.
            g_remove ((out + "/picture.png").c_str ());
            console = std::make_unique<console_capture> ();
            apply_to (inputs, out) ();
          },
          wait_until (not_busy, "the end of the run"),
          [&] {
            // Fetched before the checks, since this call gives standard output back and failure
            // messages would otherwise disappear into the captured file.
            const std::vector<std::string> lines = console->codec_lines ();
            EXPECT_EQ (static_cast<bool> (win ().options.gimpcodecs), c.gimp_codecs) << c.name;
            EXPECT_EQ (identify ("%m %wx%h", out + "/picture.png"), "PNG 48x32") << c.name;
            // One input must give exactly one line. Comparing the whole vector also catches a file
            // that was reported twice or not at all.
            EXPECT_EQ (lines, std::vector<std::string> (1, c.gimp_codecs
                                                               ? "Loaded by gimp-file-load, saved by file_png_save2"
                                                               : "Loaded in-process, saved in-process"))
              << c.name;
          },
        },
        c.all_cores);
    }
  // The last case left the choice at false, which must have replaced the "true" stored by the
  // click.
  EXPECT_NE (read_file (preferences).find ("gimp-codecs=false"), std::string::npos) << read_file (preferences);
  g_remove (preferences.c_str ());
}

// With all cores, headless GIMPs run the batch: existing outputs are asked about
// once, before any file (cancel, skip all, overwrite all), refusals get their
// boxes by kind as in the window's own run (an input no GIMP can be given, two
// without extension), and the bar ends as the window's own run ends.
TEST_F (MainWindow, AllCoresAskOnceAboutExistingOutputsThenRunInGimps)
{
  const std::string in = make_folder ("cores-in");
  const std::string out = make_folder ("cores-out");
  // The positions matter further down: 0 to 4 are the ordinary pictures, 5 and 6 the files without
  // extension, 7 the pipe.
  std::vector<std::string> inputs;
  for (const char *name : { "a.png", "b.png", "c.png", "d.png", "e.png" })
    inputs.push_back (make_image (in + "/" + name, 8, 6));
  for (const char *name : { "bare", "bare2" })
    {
      inputs.push_back (in + "/" + name);
      // The picture is written under a .png name and then renamed, so the content is a valid PNG
      // and only the missing extension can be the reason for the refusal.
      g_rename (make_image (inputs.back () + ".png", 8, 6).c_str (), inputs.back ().c_str ());
    }
  inputs.push_back (in + "/pipe.png");
  // Without the pipe the rest of the test would have nothing to refuse first, so a failure to
  // create it ends the test here.
  ASSERT_EQ (mkfifo (inputs.back ().c_str (), 0600), 0);
  for (const char *name : { "a.png", "b.png" })
    std::ofstream (out + "/" + name) << "old";
  zorv_append_manipulation (MANIP_RENAME);

  // The first and second question count a.png and b.png, written above, because cancelling the
  // first run adds nothing. The run that skips then writes c, d and e, which makes 2 + 3 = 5 for
  // the third. The three refused inputs never have an output to count.
  const std::string two = "2 output files already exist. Overwrite them all, skip them all, or cancel the run?";
  // Every output but the refused one's exists after the second run.
  const std::string five = "5 output files already exist. Overwrite them all, skip them all, or cancel the run?";
  auto question = [] () -> GtkWidget * {
    for (GtkWidget *box : open_windows (GTK_TYPE_MESSAGE_DIALOG))
      if (g_str_has_suffix (message_text (box).c_str (), "cancel the run?"))
        return box;
    return nullptr;
  };
  // Builds a step that checks the question and presses one button. The text and the label are
  // copied into the step, because the parameters of this call are gone by the time the step runs;
  // the rest is taken by reference from the test function.
  auto answer = [&] (const std::string &text, const char *label) {
    return [&, text, label] {
      GtkWidget *box = question ();
      ASSERT_NE (box, nullptr);
      EXPECT_EQ (message_text (box), text);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (box)), "Overwrite?");
      EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (box)), GTK_WINDOW (win ().window));
      // A set makes the comparison independent of the order of the buttons, while a missing,
      // renamed or additional label still fails it.
      std::set<std::string> labels;
      GtkWidget *chosen = nullptr;
      for (GtkWidget *button : children_of (gtk_dialog_get_action_area (GTK_DIALOG (box))))
        {
          labels.insert (gtk_button_get_label (GTK_BUTTON (button)));
          if (g_strcmp0 (gtk_button_get_label (GTK_BUTTON (button)), label) == 0)
            chosen = button;
        }
      EXPECT_EQ (labels, (std::set<std::string> { GTK_STOCK_CANCEL, "Skip all", "Overwrite all" }));
      ASSERT_NE (chosen, nullptr) << label;
      // The button is found by its label and clicked, so the test does not depend on the response
      // numbers behind the three buttons.
      gtk_button_clicked (GTK_BUTTON (chosen));
    };
  };
  auto one_box = [] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).size () == 1; };
  // The pipe's box first (refused before the GIMPs start), then one for both
  // files without extension, in the order the GIMPs finished them.
  const std::string pipe_refusal
    = "Can't pass \"" + inputs[7] + "\" to GIMP: it is no regular file (a FIFO, a device or a socket).";
  const std::string no_extension = "These input files have no extension, so they can't be saved in their own format.\n"
                                   "You can solve this error by adding a \"Change format or compression\" step\n\n";
  // Gives the steps that take both refusal boxes one after the other. The same condition serves
  // for both waits: the first box has been taken when the second wait begins, so the one box it
  // then finds must be the next. Two boxes open at once would satisfy neither.
  auto refusals = [&] (const char *what) -> std::vector<step> {
    return {
      wait_until (one_box, what),
      [&] { EXPECT_EQ (take_message (), pipe_refusal); },
      wait_until (one_box, what),
      [&] {
        const std::string text = take_message ();
        EXPECT_TRUE (text == no_extension + inputs[5] + "\n" + inputs[6]
                     || text == no_extension + inputs[6] + "\n" + inputs[5])
          << text;
      },
    };
  };
  auto run_over = [] { return !win ().is_busy && gtk_widget_get_sensitive (action_button (GTK_RESPONSE_APPLY)); };
  // The three errors are the pipe and the two files without extension. Files left out by "Skip
  // all" are not errors, so the run that skips and the run that overwrites end with the same text,
  // and the bar is full in spite of the errors.
  auto expect_ended = [] {
    expect_idle ();
    EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
    EXPECT_DOUBLE_EQ (gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (win ().progressbar_visible)), 1.0);
    EXPECT_STREQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible)),
                  "End, all files have been processed with 3 errors");
  };

  std::vector<step> steps = {
    apply_to (inputs, out),
    wait_until ([&] { return question () != nullptr; }, "the question about existing outputs"),
    answer (two, GTK_STOCK_CANCEL),
    [&] {
      // Cancelling leads straight back to idle, and the missing c.png shows that the question came
      // before any file was worked on, even one without a conflict.
      expect_idle ();
      EXPECT_FALSE (g_file_test ((out + "/c.png").c_str (), G_FILE_TEST_EXISTS));
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([&] { return question () != nullptr; }, "the second question"),
    answer (two, "Skip all"),
    [] { expect_busy (); },
  };
  for (const step &next : refusals ("the refusals of the run that skips"))
    steps.push_back (next);
  steps.insert (steps.end (), {
    wait_until (run_over, "the end of the run that skips"),
    [&] {
      expect_ended ();
      // Of the seven files that could have an output, the two existing ones keep their text and
      // the three others are written; the files without extension give none.
      EXPECT_EQ (read_file (out + "/a.png"), "old");
      EXPECT_EQ (read_file (out + "/b.png"), "old");
      for (const char *name : { "c.png", "d.png", "e.png" })
        EXPECT_EQ (read_file (out + "/" + name).substr (1, 3), "PNG") << name;
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([&] { return question () != nullptr; }, "the third question"),
    answer (five, "Overwrite all"),
  });
  for (const step &next : refusals ("the refusals of the run that overwrites"))
    steps.push_back (next);
  steps.insert (steps.end (), {
    wait_until (run_over, "the end of the run that overwrites"),
    [&] {
      expect_ended ();
      for (const char *name : { "a.png", "b.png" })
        EXPECT_EQ (read_file (out + "/" + name).substr (1, 3), "PNG") << name;
      // Stops before index 7 on purpose: opening a pipe for reading blocks until someone opens it
      // for writing, so reading it here would hang the test.
      for (size_t i = 0; i < 7; i++)
        EXPECT_EQ (read_file (inputs[i]).substr (1, 3), "PNG") << inputs[i];
    },
  });
  run_main_window (steps, true);
}

// The question about existing outputs, whole and translated in every language;
// cancelling it starts no GIMP.
TEST_F (MainWindow, AllCoresQuestionInEveryLanguage)
{
  const std::string in = make_folder ("cores-languages-in");
  const std::string out = make_folder ("cores-languages-out");
  const std::vector<std::string> inputs = { make_image (in + "/a.png", 8, 6), make_image (in + "/b.png", 8, 6) };
  for (const char *name : { "a.png", "b.png" })
    std::ofstream (out + "/" + name) << "old";
  for (const char *language : every_language)
    {
      // The object must have a name: the language lasts as long as it does, so it has to cover the
      // building of the window and all its steps. A nameless temporary would end on the same line.
      const language_scope shown_in (language);
      zorv_selected_manipulations.clear ();
      zorv_append_manipulation (MANIP_FLIPROTATE);
      // Filled by the condition of the wait below, which both looks for the box and stores it, so
      // that the following steps work on the box that ended the wait.
      GtkWidget *question = nullptr;
      run_main_window (
        {
          apply_to (inputs, out),
          wait_until ([&] { return (question = open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ()
                                                 ? nullptr
                                                 : open_windows (GTK_TYPE_MESSAGE_DIALOG).front ()); },
                      "the question about existing outputs"),
          [] {},
          [&] {
            // The empty step before this one gives the loop another turn between finding the box
            // and measuring its texts.
            room::expect_whole_and_translated (question, std::string ("the question, ") + language);
            take_screenshot (std::string ("all-cores-question-") + language + ".png");
            gtk_dialog_response (GTK_DIALOG (question), GTK_RESPONSE_CANCEL);
          },
          [] { expect_idle (); },
        },
        true);
      // Cancel must leave the old files in place, also because the next language needs them:
      // without existing outputs no question would come.
      for (const char *name : { "a.png", "b.png" })
        EXPECT_EQ (read_file (out + "/" + name), "old") << language;
    }
}

// Stop with all cores: the GIMPs take no file after it, the run ends as stopped,
// and nothing else is written or removed; once before the GIMPs have taken a
// file, once after some files have been saved.
TEST_F (MainWindow, AllCoresStopEndsTheRunAfterTheFilesInProgress)
{
  const std::string in = make_folder ("cores-stop-in");
  const std::string out = make_folder ("cores-stop-out");
  // Noise does not compress: each file takes its GIMP a while, so the run is
  // still going when the first file is saved, even in GIMPs kept from a run before.
  const std::string noise = in + "/noise.png";
  convert ({ "-size", "1200x1200", "xc:", "+noise", "Random", noise });
  std::vector<std::string> inputs;
  for (int i = 0; i < 30; i++)
    {
      inputs.push_back (in + "/" + std::to_string (i) + ".png");
      // All thirty inputs are copies of one generated picture, named 0.png to 29.png, so each
      // costs its GIMP the same work.
      std::filesystem::copy_file (noise, inputs.back ());
    }
  std::filesystem::remove (noise);
  std::ofstream (out + "/kept.txt") << "mine";
  zorv_append_manipulation (MANIP_RENAME);
  // Used before the second Apply as well, so it waits until Apply answers again and not only until
  // the window has left the busy state.
  auto stopped = [] {
    return gtk_widget_get_sensitive (action_button (GTK_RESPONSE_APPLY)) && !win ().is_busy;
  };
  // What the output folder holds besides kept.txt, which stays as it was.
  auto outputs = [&] {
    std::vector<std::string> written;
    for (const auto &entry : std::filesystem::directory_iterator (out))
      if (entry.path ().filename () != "kept.txt")
        written.push_back (entry.path ().filename ().string ());
    EXPECT_EQ (read_file (out + "/kept.txt"), "mine");
    return written;
  };

  run_main_window (
    {
      apply_to (inputs, out),
      // The GIMPs are still starting: none has taken a file yet.
      [] {
        // The output folder holds no picture yet, so no question comes in between and the run is
        // already busy in the step after Apply.
        expect_busy ();
        respond (GTK_RESPONSE_CANCEL);
      },
      wait_until (stopped, "the stop before any file"),
      [&] {
        expect_idle ();
        EXPECT_STREQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible)), "Operations stopped");
        EXPECT_TRUE (outputs ().empty ());
        // The same window and list are used again, so this also shows that a stopped run does not
        // keep the next one from starting.
        respond (GTK_RESPONSE_APPLY);
      },
      wait_until ([] { return gtk_progress_bar_get_fraction (GTK_PROGRESS_BAR (win ().progressbar_visible)) > 0.0; },
                  "the first file saved"),
      [] { respond (GTK_RESPONSE_CANCEL); },
      wait_until (stopped, "the stop after the files in progress"),
      [&] {
        expect_idle ();
        EXPECT_STREQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible)), "Operations stopped");
        // Whole outputs only, no temporaries, and not every file.
        const std::vector<std::string> written = outputs ();
        // At least one output must exist, since Stop was sent only after the bar had moved for a
        // saved file. Fewer than the thirty inputs proves that the stop cut the run short.
        EXPECT_GE (written.size (), 1u);
        EXPECT_LT (written.size (), inputs.size ());
        for (const std::string &name : written)
          EXPECT_EQ (read_file (out + "/" + name).substr (1, 3), "PNG") << name;
      },
    },
    true);
}

TEST_F (MainWindow, OutputFolderFollowsHome)
{
  struct home_case
  {
    const char *home, *label, *tooltip;
  };
  // The label is the last part of the path, so "/home/anna" shows "anna". The root has no last
  // part and stays "/", and an empty HOME is treated as the root. The percent sign must come
  // through unchanged in label and tooltip, which it would not if the name were used as a format.
  const home_case cases[] = {
    { "/home/anna", "anna", "/home/anna" },
    { "/", "/", "/" },
    { "", "/", "/" },
    { "/srv/50% off", "50% off", "/srv/50% off" },
  };
  for (const auto &c : cases)
    {
      // Set before the window is built, because the window takes its output folder from HOME at
      // that time; that is also why every case opens its own window.
      g_setenv ("HOME", c.home, TRUE);
      run_main_window ({ [&] {
        EXPECT_EQ (win ().output_folder, c.tooltip) << c.home;
        EXPECT_EQ (output_folder_label (), c.label) << c.home;
        EXPECT_EQ (tooltip_of (win ().button_outfolder), c.tooltip) << c.home;
      } });
    }
}

TEST_F (MainWindow, SameFolderButtonUsesTheOneSelectedFile)
{
  g_setenv ("HOME", "/home/anna", TRUE);
  const std::string folder = make_folder ("same/pictures");
  const std::string first = make_image (folder + "/one.png", 4, 4);
  const std::string second = make_image (folder + "/two.png", 4, 4);
  run_main_window ({
    [] {
      // Right after start nothing is selected: the click changes nothing.
      EXPECT_FALSE (gtk_widget_get_sensitive (win ().button_samefolder));
      // gtk_button_clicked emits the signal even for an insensitive button. The call therefore
      // reaches the handler with nothing selected, which a user could not do with the mouse.
      gtk_button_clicked (GTK_BUTTON (win ().button_samefolder));
      EXPECT_EQ (win ().output_folder, "/home/anna");
      EXPECT_EQ (output_folder_label (), "anna");
    },
    [&] {
      add_input_file (win (), first.c_str ());
      add_input_file (win (), second.c_str ());
      // With two files selected there is no single folder to take, so the button is off; with one
      // row left it comes back and takes that file's folder. The label then changes from "anna" to
      // "pictures", the last part of the path.
      select_rows ({ 0, 1 });
      EXPECT_FALSE (gtk_widget_get_sensitive (win ().button_samefolder));
      select_rows ({ 1 });
      EXPECT_TRUE (gtk_widget_get_sensitive (win ().button_samefolder));
      gtk_button_clicked (GTK_BUTTON (win ().button_samefolder));
      EXPECT_EQ (win ().output_folder, folder);
      EXPECT_EQ (output_folder_label (), "pictures");
      EXPECT_EQ (tooltip_of (win ().button_outfolder), folder);
    },
  });
}

TEST_F (MainWindow, OutputFolderChooserStartsInTheSelectedFolderAndCancelKeepsTheFolder)
{
  g_setenv ("HOME", "/home/anna", TRUE);
  const std::string folder = make_folder ("chooser/start");
  const std::string image = make_image (folder + "/pic.png", 4, 4);
  run_main_window ({
    [&] {
      // The selected picture lies outside /home/anna, so the chooser's starting folder tells
      // whether it follows the selection or the current output folder.
      add_input_file (win (), image.c_str ());
      select_rows ({ 0 });
      gtk_button_clicked (GTK_BUTTON (win ().button_outfolder));
    },
    // The chooser reads its folder in the background.
    wait_until ([] { return chooser_folder () != ""; }, "the chooser's folder"),
    [&] {
      GtkWidget *chooser = the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG);
      ASSERT_NE (chooser, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (chooser)), "Select output folder");
      EXPECT_EQ (gtk_file_chooser_get_action (GTK_FILE_CHOOSER (chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      EXPECT_EQ (chooser_folder (), folder);
      // The chooser stands on the folder of the picture when it is dismissed. An output folder
      // that is still /home/anna in the next step shows that nothing was taken from it.
      gtk_dialog_response (GTK_DIALOG (chooser), GTK_RESPONSE_CLOSE);
    },
    [] {
      EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ());
      EXPECT_EQ (win ().output_folder, "/home/anna");
      EXPECT_EQ (output_folder_label (), "anna");
    },
  });
}

TEST_F (MainWindow, AboutShowsNameVersionLogoAndCredits)
{
  run_main_window ({
    [] { respond (GTK_RESPONSE_HELP); },
    [] {
      GtkWidget *about = the_open_window (GTK_TYPE_ABOUT_DIALOG);
      ASSERT_NE (about, nullptr);
      EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (about)), GTK_WINDOW (win ().window));
      GtkAboutDialog *dialog = GTK_ABOUT_DIALOG (about);
      EXPECT_STREQ (gtk_about_dialog_get_program_name (dialog), "Zorv");
      EXPECT_STREQ (gtk_about_dialog_get_version (dialog), "1.18");
      EXPECT_STREQ (gtk_about_dialog_get_comments (dialog), "Applies GIMP manipulations on groups of images");
      EXPECT_STREQ (gtk_about_dialog_get_website (dialog), "https://zorv.invalid");
      // Untranslated, the catalogue's translator line is a placeholder and credits nobody.
      EXPECT_EQ (gtk_about_dialog_get_translator_credits (dialog), nullptr);
      EXPECT_TRUE (gtk_about_dialog_get_wrap_license (dialog));
      const std::string license = gtk_about_dialog_get_license (dialog);
      EXPECT_NE (license.find ("GNU General Public License"), std::string::npos);
      EXPECT_NE (license.find ("either version 2 of the License, or"), std::string::npos);
      EXPECT_NE (gtk_about_dialog_get_copyright (dialog), nullptr);
      // The authors come as an array that ends with null, and g_strv_length counts up to that end.
      // It takes a pointer without const but only reads, hence the cast.
      EXPECT_EQ (g_strv_length (const_cast<gchar **> (gtk_about_dialog_get_authors (dialog))), 4u);
      GdkPixbuf *logo = gtk_about_dialog_get_logo (dialog);
      ASSERT_NE (logo, nullptr);
      EXPECT_EQ (gdk_pixbuf_get_width (logo), 96);
      EXPECT_EQ (gdk_pixbuf_get_height (logo), 96);
      gtk_dialog_response (GTK_DIALOG (about), GTK_RESPONSE_CANCEL);
    },
    // The loop goes on after About.
    [] {
      EXPECT_TRUE (open_windows (GTK_TYPE_ABOUT_DIALOG).empty ());
      expect_idle ();
    },
  });
}

TEST_F (MainWindow, ErrorBoxShowsItsTextVerbatim)
{
  // The first text would make a printf-style call look for arguments that nobody passed, the
  // second mixes quotes with a lone percent sign, and the empty one must still open a box.
  const char *const texts[] = { "50% of %s done %d", "Couldn't read \"/tmp/100%\"", "" };
  for (const char *text : texts)
    run_main_window ({
      [&] { zorv_show_error_dialog (text, win ().window); },
      [&] {
        GtkWidget *box = the_open_window (GTK_TYPE_MESSAGE_DIALOG);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (box)), GTK_WINDOW (win ().window));
        EXPECT_EQ (take_message (), text);
      },
    });
}

TEST_F (MainWindow, ProgressBarKeepsItsTextUnlessGivenAndStopsAtOne)
{
  struct progress_case
  {
    const char *text;
    double fraction;
    const char *shown_text;
    double shown_fraction;
  };
  // The rows build on each other in one window: the null text of the second must leave the text of
  // the first, which a window of its own would not have. An empty text does replace the old one,
  // and a fraction of 1.5 is shown as 1.0.
  const progress_case cases[] = {
    { "Working on file \"a.png\"...", 0.25, "Working on file \"a.png\"...", 0.25 },
    { nullptr, 0.5, "Working on file \"a.png\"...", 0.5 },
    { "", 0.0, "", 0.0 },
    { "End", 1.5, "End", 1.0 },
  };
  run_main_window ({ [&] {
    for (const auto &c : cases)
      {
        zorv_progress_bar_set (win (), c.text, c.fraction);
        GtkProgressBar *bar = GTK_PROGRESS_BAR (win ().progressbar_visible);
        const gchar *text = gtk_progress_bar_get_text (bar);
        // The bar may report null for having no text, which counts here as the same as an empty
        // one.
        EXPECT_STREQ (text ? text : "", c.shown_text);
        EXPECT_DOUBLE_EQ (gtk_progress_bar_get_fraction (bar), c.shown_fraction);
      }
  } });
}

// A run whose every file is refused the same way shows one box when it has
// ended, and so does a run into an output folder nothing can be written to.
TEST_F (MainWindow, RefusalsOfOneKindShowOneBoxAfterTheRun)
{
  const std::string in = make_folder ("grouped");
  std::vector<std::string> inputs;
  for (int i = 0; i < 12; i++)
    inputs.push_back (make_image (in + "/photo" + std::to_string (i) + ".png", 8, 6));
  // A folder that root could not write to either needs a read-only mount; permissions alone would
  // not stop root. The mount belongs to the test function's scope, so it is there for the whole
  // run of the window.
  tmpfs_mount read_only (make_folder ("grouped-read-only"), "ro,size=1m");
  // Flipping does not change names, so photo0.png would be written over photo0.png, its own input,
  // and the same goes for all twelve.
  zorv_append_manipulation (MANIP_FLIPROTATE);
  auto not_busy = [] { return !win ().is_busy; };
  auto one_box = [] { return open_windows (GTK_TYPE_MESSAGE_DIALOG).size () == 1; };

  std::vector<step> steps = {
    [&] {
      for (const std::string &input : inputs)
        add_input_file (win (), input.c_str ());
      // The output folder is the input folder, and no step renames.
      win ().output_folder = in;
      respond (GTK_RESPONSE_APPLY);
    },
    wait_until ([&] { return not_busy () && one_box (); }, "the end of the run"),
    [] { take_screenshot ("grouped-refusals.png"); },
    [&] {
      const std::string text = take_message ();
      // rfind with position 0 checks how the text begins: the reason, an empty line, then the
      // first file in the order of the list.
      EXPECT_EQ (text.rfind ("These files can't be saved: their outputs are input files, which are never "
                             "overwritten.\n\n" + inputs[0] + "\n", 0),
                 0u)
        << text;
      // The box names some files and counts the rest: twelve refused files with five names leave
      // "and 7 more files". Taking what follows the last line break also proves that this line
      // ends the text.
      EXPECT_EQ (text.substr (text.rfind ('\n') + 1), "and 7 more files");
    },
    [] {
      EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ());
      expect_idle ();
    },
  };
  // Where the mount is not allowed this part is left out with a note, and the first half of the
  // test still counts.
  if (read_only.mounted ())
    steps.insert (steps.end (), {
      [&] {
        // The same window and its list of twelve files go on to a second run, this time failing
        // because of the folder and not because of the files.
        win ().output_folder = work_dir () + "/grouped-read-only";
        respond (GTK_RESPONSE_APPLY);
      },
      wait_until ([&] { return not_busy () && one_box (); }, "the end of the run into a read-only folder"),
      [] { take_screenshot ("unwritable-output-folder.png"); },
      [&] {
        const std::string text = take_message ();
        // The reason is taken from g_strerror, as the system's wording for EROFS can differ with
        // platform and locale.
        EXPECT_EQ (text.rfind ("Can't write into the output folder \"" + win ().output_folder + "\": "
                               + g_strerror (EROFS) + ".\nNothing was done for these files:\n\n",
                               0),
                   0u)
          << text;
        EXPECT_EQ (text.substr (text.rfind ('\n') + 1), "and 7 more files");
      },
    });
  else
    std::printf ("No read-only folder: mounting a tmpfs needs root.\n");
  run_main_window (steps);
}

// The bar's last text counts the errors with the plural form of the language.
TEST_F (MainWindow, TheEndOfARunCountsErrorsInTheLanguagesPlural)
{
  struct count_case
  {
    const char *language;
    int refused;
    const char *text;
  };
  // Each language appears with one error and with two, because only the pair shows that the plural
  // form is chosen by the number: "1 error" against "2 errors", "1 errore" against "2 errori".
  const count_case cases[] = {
    { "en", 1, "End, all files have been processed with 1 error" },
    { "en", 2, "End, all files have been processed with 2 errors" },
    { "it", 1, "Fine, tutti i file sono stati elaborati con 1 errore" },
    { "it", 2, "Fine, tutti i file sono stati elaborati con 2 errori" },
  };
  const std::string in = make_folder ("counts-in");
  zorv_append_manipulation (MANIP_RESIZE);
  for (const auto &c : cases)
    {
      // Must be in force before the window is built and until the last text has been read, so it
      // covers the whole round.
      const language_scope shown_in (c.language);
      std::vector<step> steps = { [&] {
        // Files without an extension cannot be saved in their own format.
        for (int i = 0; i < c.refused; i++)
          {
            const std::string path = in + "/plain" + std::to_string (i);
            std::ofstream (path) << "x";
            add_input_file (win (), path.c_str ());
          }
        win ().output_folder = make_folder ("counts-out");
        respond (GTK_RESPONSE_APPLY);
      } };
      // Refusals of one kind make one box, at the end of the run.
      steps.push_back (wait_until ([] { return !open_windows (GTK_TYPE_MESSAGE_DIALOG).empty (); }, "the refusals"));
      // The box is taken first and the end of the busy state awaited afterwards, so the test does
      // not depend on whether the window is already idle while the box is open.
      steps.push_back ([] { take_message (); });
      steps.push_back (wait_until ([] { return !win ().is_busy; }, "the end"));
      steps.push_back ([&] {
        EXPECT_STREQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible)), c.text) << c.language;
      });
      run_main_window (steps);
    }
}

// Every text is shown whole and translated in every language; only the
// folder's name may be shortened, and its button keeps room for it.
TEST_F (MainWindow, TranslatedLabelsGetTheirRoom)
{
  // The name is long on purpose: it is the one text that may be cut on screen, and the check at
  // the end expects the label to hold all of it nevertheless.
  g_setenv ("HOME", "/srv/pictures/out-a-long-folder-name", TRUE);
  const std::string image = make_image (make_folder ("room") + "/room.png", 40, 30);
  zorv_append_manipulation (MANIP_RESIZE);
  for (const char *language : every_language)
    {
      const language_scope shown_in (language);
      run_main_window ({
        [&] {
          add_input_file (win (), image.c_str ());
          select_rows ({ 0 });
        },
        [&] {
          // Guards the check that follows: if the search found hardly any labels, there would be
          // nothing to find cut off or untranslated and the test would pass without having looked
          // at the window.
          EXPECT_GT (editor_widgets::all_of (win ().window, GTK_TYPE_LABEL).size (), 12u) << language;
          room::expect_whole_and_translated (win ().window, std::string ("main window, ") + language);
          GtkAllocation folder_button;
          gtk_widget_get_allocation (win ().button_outfolder, &folder_button);
          EXPECT_GE (folder_button.width, 175) << language;
          EXPECT_EQ (output_folder_label (), "out-a-long-folder-name");
        },
      });
    }
}

// Two windows in one process, each over a set of its own: what is done in one
// leaves the other as it was, and closing one leaves the other working.
TEST_F (MainWindow, TwoWindowsKeepTheirOwnState)
{
  const std::string folder = make_folder ("two-windows");
  const std::string first_image = make_image (folder + "/first.png", 8, 6);
  const std::string second_image = make_image (folder + "/second.png", 6, 8);
  zorv_append_manipulation (MANIP_RESIZE);
  manipulation_list other_set;
  // The window works on other_set by reference, so the set is declared first: objects are
  // destroyed in reverse order, and the set must outlast the window.
  main_window second (other_set);
  // The row holds one widget for each step and the add button, so a set with one step gives 2.
  auto row_size = [] (const main_window &w) { return children_of (w.hbox_sequence).size (); };

  run_main_window ({
    [&] {
      // Built inside a step, while the first window is already open and its loop is running, so
      // both windows are served by the same loop.
      zorv_build_window (second);
      ASSERT_NE (second.window, nullptr);
      EXPECT_NE (second.window, win ().window);
      // A widget must lead back to the state of its own window. If both led to the same one, a
      // handler in the second window would change the first.
      EXPECT_EQ (main_window_of (second.window), &second);
      EXPECT_EQ (main_window_of (win ().window), &win ());
      add_input_file (win (), first_image.c_str ());
      add_input_file (second, second_image.c_str ());
      // A step added through the second window's menu opens its edit window.
      activate_menu_item (second.popmenu_add, "Crop");
    },
    [&] {
      const auto edit_windows = open_edit_windows ();
      ASSERT_EQ (edit_windows.size (), 1u);
      EXPECT_EQ (gtk_window_get_transient_for (GTK_WINDOW (edit_windows[0])), GTK_WINDOW (second.window));
      close_edit_windows ();
    },
    [&] {
      // The crop step went into the set of the second window only, while the global set behind the
      // first still holds just its resize step.
      ASSERT_EQ (other_set.size (), 1u);
      EXPECT_EQ (other_set[0]->type, MANIP_CROP);
      ASSERT_EQ (zorv_selected_manipulations.size (), 1u);
      EXPECT_EQ (zorv_selected_manipulations[0]->type, MANIP_RESIZE);
      EXPECT_EQ (row_size (win ()), 2u);
      EXPECT_EQ (row_size (second), 2u);
      EXPECT_EQ (win ().input_filenames, std::vector<std::string> { first_image });
      EXPECT_EQ (second.input_filenames, std::vector<std::string> { second_image });
      // Busy state and bar text are changed in the second window alone. The first must keep its
      // panel enabled, and its bar has never been given a text, so it still reports null.
      zorv_set_busy (second, TRUE);
      EXPECT_FALSE (sensitive (second.panel_sequence));
      EXPECT_TRUE (sensitive (win ().panel_sequence));
      zorv_progress_bar_set (second, "second", 0.5);
      EXPECT_STREQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (second.progressbar_visible)), "second");
      EXPECT_EQ (gtk_progress_bar_get_text (GTK_PROGRESS_BAR (win ().progressbar_visible)), nullptr);
      zorv_set_busy (second, FALSE);
    },
    [&] {
      zorv_destroy_window (second);
      EXPECT_EQ (second.window, nullptr);
      // Destroying the second window must not take away the link between the first window and its
      // state, on which its handlers depend.
      EXPECT_EQ (main_window_of (win ().window), &win ());
      // The first window still answers, with its own list.
      win ().input_filenames.clear ();
      // The first set still has its resize step, so the complaint must be about the emptied list.
      // A message about an empty set would mean that the wrong window's set was asked.
      respond (GTK_RESPONSE_APPLY);
    },
    [] { EXPECT_EQ (take_message (), "The file list is empty!"); },
  });
}

// The window keeps its size whatever the preview button shows: nothing, a wide
// or a tall picture, a file the loader cannot read, in every language.
TEST_F (MainWindow, TheWindowKeepsItsSizeWhateverThePreviewShows)
{
  const std::string folder = make_folder ("window-size");
  const std::string broken = folder + "/broken.png";
  std::ofstream (broken) << "not an image";
  const std::vector<std::string> files = { make_image (folder + "/wide.png", 400, 300),
                                           make_image (folder + "/tall.png", 60, 200),
                                           make_image (folder + "/tiny.png", 4, 4), broken };
  // Width and height are joined into one text such as "800x600", so that a failure shows both
  // sizes at once.
  auto window_size = [] {
    GtkAllocation area;
    gtk_widget_get_allocation (win ().window, &area);
    return std::to_string (area.width) + "x" + std::to_string (area.height);
  };
  for (const char *language : every_language)
    {
      const language_scope shown_in (language);
      // Taken anew for each language, since translated texts may give the window another size. An
      // early step fills it before any row is clicked and the later ones compare with it.
      std::string first;
      std::vector<step> steps = {
        [&] {
          for (const std::string &file : files)
            add_input_file (win (), file.c_str ());
        },
        [&] { first = window_size (); },
      };
      for (size_t i = 0; i < files.size (); i++)
        {
          // The index is copied into each step: the steps run after this loop has ended, when a
          // reference to i would no longer be valid.
          steps.push_back ([i] { click_row (static_cast<int> (i)); });
          steps.push_back (wait_until ([i] {
            const std::vector<std::string> selected = get_treeview_selection (win ());
            return selected.size () == 1 && selected.front () == view_rows ()[i] && visible (win ().button_preview);
          }, "the clicked row"));
          steps.push_back ([] {});
          // The empty step before it gives the loop a turn, so that a change of size caused by the
          // new picture has happened before the size is read.
          steps.push_back ([&, i] { EXPECT_EQ (window_size (), first) << language << ", " << files[i]; });
        }
      // Two selected rows hide the preview button. This is the other way the layout could move:
      // the place of the button has to stay reserved.
      steps.push_back ([] { select_rows ({ 0, 1 }); });
      steps.push_back ([] {});
      steps.push_back ([&] {
        EXPECT_FALSE (visible (win ().button_preview));
        EXPECT_EQ (window_size (), first) << language << ", two rows";
      });
      run_main_window (steps);
    }
}

// Writes the main window, the overwrite question, the preview and the About box
// in every language into the build folder (NAME-LANGUAGE.png), to look at.
TEST_F (MainWindow, ScreenshotsInEveryLanguage)
{
  const std::string folder = make_folder ("screenshot/holiday");
  const std::string out = make_folder ("screenshot/out");
  std::vector<std::string> images;
  for (const char *name : { "beach.png", "harbour.png", "market.png" })
    {
      images.push_back (folder + "/" + name);
      convert ({ "-size", "400x300", "gradient:steelblue-orange", images.back () });
      // Every output exists, so the batch asks.
      std::ofstream (out + "/" + name) << "old";
    }
  GtkWidget *question = nullptr;
  for (const char *language : every_language)
    {
      const std::string suffix = std::string ("-") + language + ".png";
      const language_scope shown_in (language);
      zorv_selected_manipulations.clear ();
      for (gint kind : { MANIP_RESIZE, MANIP_CROP, MANIP_WATERMARK, MANIP_CHANGEFORMAT, MANIP_RENAME })
        zorv_append_manipulation (kind);
      run_main_window ({
        [&] {
          for (const std::string &image : images)
            add_input_file (win (), image.c_str ());
          win ().output_folder = out;
          select_rows ({ 1 });
          // The bar's text as the run shows it, in the language.
          const gchar_ptr working (
            g_strdup_printf (dgettext (ZORV_GETTEXT_DOMAIN, "Working on file \"%s\"..."), "harbour.png"));
          // No batch is running here; the text and the fraction are set by hand so that the
          // picture shows the window as it looks during a run.
          zorv_progress_bar_set (win (), working.get (), 0.4);
        },
        [] {},
        [&] { take_screenshot ("main-window" + suffix); },
        // A set that keeps the names, so that the question comes.
        [&] {
          // The set is changed behind the open window, so the row of steps has to be refreshed by
          // hand. It happens after the first screenshot, which is to show the five steps chosen
          // above.
          zorv_selected_manipulations.clear ();
          zorv_append_manipulation (MANIP_FLIPROTATE)->get<fliprotate_settings> ().rotate = 1;
          zorv_refresh_sequence_panel (win ());
          respond (GTK_RESPONSE_APPLY);
        },
        wait_until ([&] { return (question = open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ()
                                               ? nullptr
                                               : open_windows (GTK_TYPE_MESSAGE_DIALOG).front ()); },
                    "the overwrite question"),
        [] {},
        [&] {
          take_screenshot ("overwrite-question" + suffix);
          // Ticking the check button makes the single No count for all three files. Without it the
          // question would come back for the next file and the wait for the end of the batch would
          // not finish.
          for (GtkWidget *child : children_of (gtk_message_dialog_get_message_area (GTK_MESSAGE_DIALOG (question))))
            if (GTK_IS_CHECK_BUTTON (child))
              gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (child), TRUE);
          gtk_dialog_response (GTK_DIALOG (question), GTK_RESPONSE_NO);
        },
        wait_until ([] { return !win ().is_busy; }, "the end of the batch"),
        [] {
          // The row is selected again so that the preview has exactly one file to show.
          select_rows ({ 1 });
          gtk_button_clicked (GTK_BUTTON (win ().button_preview));
        },
        [] {},
        [&] {
          take_screenshot ("preview" + suffix);
          gtk_dialog_response (GTK_DIALOG (the_open_window (GTK_TYPE_DIALOG)), GTK_RESPONSE_CLOSE);
        },
        [] { respond (GTK_RESPONSE_HELP); },
        wait_until ([] {
          const auto about = open_windows (GTK_TYPE_ABOUT_DIALOG);
          // Being in the list of windows is not enough: the next step needs the box's GdkWindow,
          // which exists only once the box has been realized.
          return !about.empty () && gtk_widget_get_mapped (about.front ());
        }, "the About box"),
        // A window manager would keep the box above the window it belongs to;
        // under the bare display the window's loop raised the window over it.
        [] { gdk_window_raise (gtk_widget_get_window (the_open_window (GTK_TYPE_ABOUT_DIALOG))); },
        [] {},
        [&] {
          GtkWidget *about = the_open_window (GTK_TYPE_ABOUT_DIALOG);
          ASSERT_NE (about, nullptr);
          // Italian is compared with its exact credit line, the other translations only by how
          // they end, and English is left out because it has no translator to credit.
          if (std::string (language) == "it")
            {
              EXPECT_STREQ (gtk_about_dialog_get_translator_credits (GTK_ABOUT_DIALOG (about)),
                            "Sviluppatori di Zorv <zorv-dev@users.invalid>");
            }
          else if (std::string (language) != "en")
            {
              const gchar *credits = gtk_about_dialog_get_translator_credits (GTK_ABOUT_DIALOG (about));
              EXPECT_TRUE (credits && g_str_has_suffix (credits, "<zorv-dev@users.invalid>")) << language;
            }
          take_screenshot ("about" + suffix);
          gtk_dialog_response (GTK_DIALOG (about), GTK_RESPONSE_CANCEL);
        },
      });
      // The question was answered for every file: nothing was overwritten.
      for (const char *name : { "beach.png", "harbour.png", "market.png" })
        EXPECT_EQ (read_file (out + "/" + name), "old") << language;
    }
}

} // namespace
