// The input file list: folders and single files added without duplicates, the
// view mirroring the list, the selection driving the preview and same-folder
// buttons, removal, the images open in GIMP, and the two choosers.
#include "window-script.hpp"

#include "model/steps.hpp"

#include <gtest/gtest.h>
#include <libgimp/gimp.h>

#include <algorithm>
#include <fstream>

using namespace window_script;

namespace {

// Takes a copy, so the caller's list keeps its order. It is for the checks on folder scans where
// the set of files matters and their order doesn't.
std::vector<std::string>
sorted (std::vector<std::string> paths)
{
  std::sort (paths.begin (), paths.end ());
  return paths;
}

// Reads the button's own visible flag, which says nothing about whether the widgets around it are
// shown.
bool
preview_shown ()
{
  return gtk_widget_get_visible (win ().button_preview);
}

// The pixbuf on the preview button; nullptr when it shows no picture.
GdkPixbuf *
preview_picture ()
{
  // The storage type is tested first because GTK allows the pixbuf to be asked for just when the
  // image holds one or is empty. The pixbuf returned still belongs to the image, so callers must
  // not release it.
  GtkWidget *image = gtk_button_get_image (GTK_BUTTON (win ().button_preview));
  if (!image || gtk_image_get_storage_type (GTK_IMAGE (image)) != GTK_IMAGE_PIXBUF)
    return nullptr;
  return gtk_image_get_pixbuf (GTK_IMAGE (image));
}

class InputList : public testing::Test
{
protected:
  // The list of steps is global and outlives a window, so steps left by an earlier test are
  // cleared before each one.
  void SetUp () override { zorv_selected_manipulations.clear (); }
};

TEST_F (InputList, FoldersAddTheirImagesOnceAndTheViewFollows)
{
  const std::string folder = make_folder ("scan");
  make_folder ("scan/sub");
  std::vector<std::string> top;
  // Upper and mixed case endings have to be recognised. The icon, the Targa file and the file
  // without an ending, made below, must all be left out by the scan.
  for (const char *name : { "photo.JPG", "Photo.Tiff" })
    top.push_back (make_image (folder + "/" + name, 4, 4));
  make_image (folder + "/icon.ico", 4, 4);
  make_image (folder + "/picture.tga", 4, 4);
  std::ofstream (folder + "/readme") << "not an image";
  const std::string nested = make_image (folder + "/sub/deep.png", 4, 4);

  run_main_window ({
    [&] {
      // FALSE restricts the scan to the folder itself, so sub/deep.png isn't expected yet.
      add_input_folder (win (), folder.c_str (), FALSE);
      EXPECT_EQ (sorted (win ().input_filenames), sorted (top));
      EXPECT_EQ (view_rows (), win ().input_filenames);
    },
    [&] {
      // The first call adds the nested image to the two known ones, and the second finds nothing
      // new. The list therefore grows from two to three, not to eight.
      add_input_folder (win (), folder.c_str (), TRUE);
      add_input_folder (win (), folder.c_str (), TRUE);
      std::vector<std::string> all = top;
      all.push_back (nested);
      EXPECT_EQ (sorted (win ().input_filenames), sorted (all));
      EXPECT_EQ (view_rows (), win ().input_filenames);
      // What was there first keeps its place.
      EXPECT_EQ (sorted ({ win ().input_filenames[0], win ().input_filenames[1] }), sorted (top));
    },
    [&] {
      // Both paths are already listed, one from the sub-folder and one from the top, so the count
      // stays at three.
      add_input_file (win (), nested.c_str ());
      add_input_file (win (), top[0].c_str ());
      EXPECT_EQ (win ().input_filenames.size (), 3u);
      EXPECT_EQ (view_rows (), win ().input_filenames);
    },
  });
}

// A folder added through the folder chooser lists its files by name, folders
// too, whatever order the file system keeps them in, as zorv-batch takes them.
TEST_F (InputList, FoldersAddTheirFilesInNameOrder)
{
  const std::string folder = make_folder ("by-name");
  make_folder ("by-name/a-sub");
  std::vector<std::string> expected;
  // Created out of order on purpose of the check. Sorting compares bytes, which puts capitals
  // before small letters and digits by character: Big2, a-sub/inner, big1, big10, big19, big26.
  for (const char *name : { "big26.png", "big10.png", "big19.png", "a-sub/inner.png", "Big2.png", "big1.png" })
    expected.push_back (make_image (folder + "/" + name, 4, 4));
  std::sort (expected.begin (), expected.end ());
  // Looks the dialog up anew at every use, so no step holds a pointer to a dialog that may have
  // closed.
  auto chooser = [] { return the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG); };

  run_main_window ({
    [] { activate_menu_item (win ().popmenu_addfiles, "Add folders..."); },
    wait_until ([] { return !open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty (); }, "the folder chooser"),
    [&] {
      // Ticks the chooser's own check box for the whole hierarchy. Without it a-sub/inner.png
      // would be missing from the result.
      gtk_toggle_button_set_active (
        GTK_TOGGLE_BUTTON (gtk_file_chooser_get_extra_widget (GTK_FILE_CHOOSER (chooser ()))), TRUE);
      gtk_file_chooser_set_filename (GTK_FILE_CHOOSER (chooser ()), folder.c_str ());
    },
    wait_until ([&] {
      // The chooser adopts a folder asynchronously and may have no name to give at first, hence
      // the null test before comparing. Accepting too early could return another folder.
      gchar_ptr chosen (gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (chooser ())));
      return chosen && folder == chosen.get ();
    }, "the folder to be chosen"),
    [&] { gtk_dialog_response (GTK_DIALOG (chooser ()), GTK_RESPONSE_ACCEPT); },
    [&] {
      // Compared without sorting, because the order is what this test is about.
      EXPECT_EQ (win ().input_filenames, expected);
      EXPECT_EQ (view_rows (), expected);
    },
  });
}

TEST_F (InputList, AnOutputFolderInsideAScannedFolderKeepsItsFilesOutOfTheRun)
{
  const std::string pictures = make_folder ("earlier-run");
  const std::string web = make_folder ("earlier-run/web");
  make_folder ("earlier-run/trip");
  const std::string photo = make_image (pictures + "/p.png", 4, 4);
  const std::string trip = make_image (pictures + "/trip/q.png", 4, 4);
  make_image (web + "/p_web.png", 4, 4);
  make_image (web + "/trip_q_web.png", 4, 4);
  // A symbolic link gives the same folder a second path. Comparing path texts alone would not
  // recognise the output folder through it.
  const std::string link = make_folder ("links") + "/pictures";
  ASSERT_EQ (symlink (pictures.c_str (), link.c_str ()), 0);

  run_main_window ({
    [&] {
      // Chosen before the scan: the scan leaves it out.
      win ().output_folder = web;
      add_input_folder (win (), pictures.c_str (), TRUE);
      EXPECT_EQ (sorted (win ().input_filenames), sorted ({ photo, trip }));
    },
    [&] {
      // Chosen after it: the run leaves its files out, by any path to it.
      activate_menu_item (win ().popmenu_removefiles, "Remove all");
      // Moves the output folder away from web, so that this scan takes in the two files there as
      // well: p, q and the two from web make four.
      win ().output_folder = get_user_dir ();
      add_input_folder (win (), pictures.c_str (), TRUE);
      EXPECT_EQ (win ().input_filenames.size (), 4u);
      // The same folder written three ways: plainly, through the link and with a slash at the end.
      // Each must leave the two files of web out of the run.
      for (const std::string &output : { web, link + "/web", web + "/" })
        EXPECT_EQ (sorted (input_files_for_run (win (), output)), sorted ({ photo, trip })) << output;
      // The scanned folder itself is no folder inside it: its files are the inputs.
      EXPECT_EQ (input_files_for_run (win (), pictures).size (), 4u);
      EXPECT_EQ (input_files_for_run (win (), get_user_dir ()).size (), 4u);
    },
    [&] {
      // Without a scan of its sub-folders, nothing of the list is taken away.
      activate_menu_item (win ().popmenu_removefiles, "Remove all");
      // The user added web by itself, and pictures was scanned without its sub-folders. The two
      // files of web and p.png make three, and all of them stay although web is the output folder.
      add_input_folder (win (), web.c_str (), FALSE);
      add_input_folder (win (), pictures.c_str (), FALSE);
      EXPECT_EQ (input_files_for_run (win (), web).size (), 3u);
    },
  });
}

TEST_F (InputList, SingleFilesKeepTheOrderTheyWereAddedIn)
{
  // Added b before a, so a list that sorts its entries would fail the comparison.
  const std::string folder = make_folder ("order");
  const std::string b = make_image (folder + "/b.png", 4, 4);
  const std::string a = make_image (folder + "/a.png", 4, 4);
  const std::string c = make_image (folder + "/c.png", 4, 4);
  const std::string d = make_image (folder + "/d.png", 4, 4);
  run_main_window ({
    [&] {
      add_input_file (win (), b.c_str ());
      add_input_file (win (), a.c_str ());
      add_input_file (win (), b.c_str ());
      EXPECT_EQ (win ().input_filenames, (std::vector<std::string> { b, a }));
      EXPECT_EQ (view_rows (), win ().input_filenames);
    },
    [&] {
      // Several at once, as the image chooser gives them: known and repeated
      // paths are left out, the others keep their order.
      add_input_files (win (), { d, a, c, d, b });
      // Of d, a, c, d and b, the list already holds a and b, and the second d repeats the first.
      // What remains is d and c, appended in that order.
      EXPECT_EQ (win ().input_filenames, (std::vector<std::string> { b, a, d, c }));
      EXPECT_EQ (view_rows (), win ().input_filenames);
    },
    [&] {
      // Adding only known paths leaves the view and its selection alone.
      select_rows ({ 2 });
      add_input_files (win (), { c, a });
      add_input_file (win (), d.c_str ());
      EXPECT_EQ (get_treeview_selection (win ()), std::vector<std::string> { d });
      EXPECT_EQ (win ().input_filenames.size (), 4u);
    },
  });
}

TEST_F (InputList, UnreadableFolderIsReportedByPath)
{
  const std::string kept = make_image (make_folder ("unreadable") + "/kept.png", 4, 4);
  // The name ends in a percent sign, which has to appear in the message as it stands. Used as a
  // printf format, the path would come out garbled.
  const std::string missing = work_dir () + "/no such folder/100%";
  run_main_window ({
    [&] {
      add_input_file (win (), kept.c_str ());
      add_input_folder (win (), missing.c_str (), TRUE);
    },
    [&] {
      EXPECT_EQ (take_message (), "Couldn't read into \"" + missing + "\" directory.");
      // The failed scan must not disturb the file that was listed before it.
      EXPECT_EQ (win ().input_filenames, std::vector<std::string> { kept });
    },
  });
}

TEST_F (InputList, OneSelectedFileShowsItsThumbnailAndAllowsItsFolder)
{
  const std::string folder = make_folder ("select");
  const std::string wide = make_image (folder + "/wide.png", 400, 300);
  const std::string tall = make_image (folder + "/tall.png", 50, 200);
  // The ending is that of an image but the content is text, so the file can be listed while no
  // thumbnail can be made of it.
  const std::string broken = folder + "/broken.png";
  std::ofstream (broken) << "no picture in here";

  struct thumbnail_case
  {
    const char *name;
    int row;
    int width, height;   // 0 for no picture
  };
  // Thumbnails keep their proportions within 130 by 100. For 400 by 300 the width limits: 300 *
  // 130 / 400 is 97.5, rounded to 98. For 50 by 200 the height limits: 50 * 100 / 200 is 25.
  const thumbnail_case cases[] = {
    { "wide image fits the width", 0, 130, 98 },
    { "tall image fits the height", 1, 25, 100 },
    { "unreadable file, no picture", 2, 0, 0 },
  };

  run_main_window ({
    [&] {
      for (const std::string &path : { wide, tall, broken })
        add_input_file (win (), path.c_str ());
      // Adding files selects nothing, so there is nothing to preview and no folder to offer.
      EXPECT_FALSE (preview_shown ());
      EXPECT_FALSE (gtk_widget_get_sensitive (win ().button_samefolder));
      for (const auto &c : cases)
        {
          select_rows ({ c.row });
          // Holds for the broken file too: the preview button appears with any single selected
          // row, with or without a picture on it.
          EXPECT_TRUE (preview_shown ()) << c.name;
          EXPECT_TRUE (gtk_widget_get_sensitive (win ().button_samefolder)) << c.name;
          GdkPixbuf *picture = preview_picture ();
          EXPECT_EQ (picture ? gdk_pixbuf_get_width (picture) : 0, c.width) << c.name;
          EXPECT_EQ (picture ? gdk_pixbuf_get_height (picture) : 0, c.height) << c.name;
        }
      EXPECT_EQ (get_treeview_selection (win ()), std::vector<std::string> { broken });
    },
    [&] {
      // The preview and the same-folder button both need exactly one file, so a second selected
      // row turns them off again.
      select_rows ({ 0, 2 });
      EXPECT_FALSE (preview_shown ());
      EXPECT_FALSE (gtk_widget_get_sensitive (win ().button_samefolder));
      EXPECT_EQ (get_treeview_selection (win ()), (std::vector<std::string> { wide, broken }));
      select_rows ({});
      EXPECT_FALSE (preview_shown ());
      EXPECT_TRUE (get_treeview_selection (win ()).empty ());
    },
  });
}

TEST_F (InputList, RemovingHidesThePreviewEvenWithRowsLeft)
{
  const std::string folder = make_folder ("remove");
  std::vector<std::string> files;
  for (const char *name : { "a.png", "b.png", "c.png", "d.png" })
    files.push_back (make_image (folder + "/" + name, 4, 4));

  run_main_window ({
    [&] {
      EXPECT_EQ (menu_labels (win ().popmenu_removefiles), (std::vector<std::string> { "Remove selected", "Remove all" }));
      for (const std::string &path : files)
        add_input_file (win (), path.c_str ());
      // Nothing selected: nothing removed.
      activate_menu_item (win ().popmenu_removefiles, "Remove selected");
      EXPECT_EQ (win ().input_filenames, files);
    },
    [&] {
      // Two rows that aren't neighbours. Once b is gone, d moves up from row 3 to row 2, so
      // removing by the old positions would hit the wrong rows.
      select_rows ({ 1, 3 });
      activate_menu_item (win ().popmenu_removefiles, "Remove selected");
      EXPECT_EQ (win ().input_filenames, (std::vector<std::string> { files[0], files[2] }));
      EXPECT_EQ (view_rows (), win ().input_filenames);
    },
    [&] {
      select_rows ({ 0 });
      EXPECT_TRUE (preview_shown ());
      // Passes through two selected rows before settling on one, so the preview has been hidden
      // and shown again by the time of the removal.
      select_rows ({ 0, 1 });
      select_rows ({ 1 });
      activate_menu_item (win ().popmenu_removefiles, "Remove selected");
      EXPECT_EQ (win ().input_filenames, std::vector<std::string> { files[0] });
      // One row is left but it isn't selected, so the preview and the same-folder button must not
      // linger for the file just removed.
      EXPECT_FALSE (preview_shown ());
      EXPECT_FALSE (gtk_widget_get_sensitive (win ().button_samefolder));
    },
    [&] {
      select_rows ({ 0 });
      activate_menu_item (win ().popmenu_removefiles, "Remove all");
      EXPECT_TRUE (win ().input_filenames.empty ());
      EXPECT_TRUE (view_rows ().empty ());
      EXPECT_FALSE (preview_shown ());
    },
  });
}

TEST_F (InputList, OpenImagesAddTheSavedOnesOnceAndReportTheOthersOnce)
{
  const std::string saved = make_image (make_folder ("opened") + "/saved.png", 8, 8);
  // The same file is loaded twice, which gives two images with one path between them. The list
  // must end up with that path once.
  const gint32 loaded = gimp_file_load (GIMP_RUN_NONINTERACTIVE, saved.c_str (), saved.c_str ());
  ASSERT_NE (loaded, -1);
  const gint32 loaded_again = gimp_file_load (GIMP_RUN_NONINTERACTIVE, saved.c_str (), saved.c_str ());
  ASSERT_NE (loaded_again, -1);
  // Two images that have no file. With two of them, a message sent per image would be noticed by
  // the last step.
  const gint32 unsaved_a = gimp_image_new (8, 8, GIMP_RGB);
  const gint32 unsaved_b = gimp_image_new (8, 8, GIMP_RGB);

  run_main_window ({
    [] {
      EXPECT_EQ (menu_labels (win ().popmenu_addfiles),
                 (std::vector<std::string> { "Add single images...", "Add folders...", "Add all opened images" }));
      activate_menu_item (win ().popmenu_addfiles, "Add all opened images");
    },
    [&] {
      EXPECT_EQ (take_message (), "Some images were not imported because they have not been saved on filesystem yet.");
      EXPECT_EQ (win ().input_filenames, std::vector<std::string> { saved });
    },
    [] { EXPECT_TRUE (open_windows (GTK_TYPE_MESSAGE_DIALOG).empty ()); },
  });
  // Images stay open in GIMP after the window has closed, and later tests in the same process
  // would find them among the opened ones.
  for (gint32 image : { loaded, loaded_again, unsaved_a, unsaved_b })
    gimp_image_delete (image);
}

TEST_F (InputList, BothChoosersReopenWhereEitherWasLastAccepted)
{
  const std::string folder = make_folder ("choosers/here");
  const std::string image = make_image (folder + "/pic.png", 4, 4);
  auto chooser = [] { return the_open_window (GTK_TYPE_FILE_CHOOSER_DIALOG); };

  run_main_window ({
    [] { activate_menu_item (win ().popmenu_addfiles, "Add single images..."); },
    [&] {
      GtkWidget *dialog = chooser ();
      // A failed assertion leaves the function of this step, before the null dialog could be used.
      ASSERT_NE (dialog, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (dialog)), "Select images");
      EXPECT_TRUE (gtk_file_chooser_get_select_multiple (GTK_FILE_CHOOSER (dialog)));
      std::vector<std::string> filters;
      GSList *list = gtk_file_chooser_list_filters (GTK_FILE_CHOOSER (dialog));
      for (GSList *item = list; item; item = item->next)
        filters.push_back (gtk_file_filter_get_name (GTK_FILE_FILTER (item->data)));
      // Frees the list alone. The filters in it belong to the chooser.
      g_slist_free (list);
      EXPECT_EQ (filters, (std::vector<std::string> {
                            "All supported types", "Bitmap (*.bmp)", "JPEG (*.jpg, *.jpeg, *jpe)", "GIF (*.gif)",
                            "PNG (*.png)", "Icon (*.ico)", "Scalable Vector Graphics (*.svg)",
                            "TIFF (*tif, *.tiff)", "Targa (*.tga)", "GIMP XCF (*.xcf)" }));
      // Changing the folder is asynchronous, so the next step waits for it before a file in that
      // folder is selected.
      gtk_file_chooser_set_current_folder (GTK_FILE_CHOOSER (dialog), folder.c_str ());
    },
    wait_until ([&] { return chooser_folder () == folder; }, "the image chooser's folder"),
    [&] {
      GtkWidget *dialog = chooser ();
      ASSERT_NE (dialog, nullptr);
      gtk_file_chooser_select_filename (GTK_FILE_CHOOSER (dialog), image.c_str ());
    },
    wait_until ([&] {
      GtkWidget *dialog = chooser ();
      // The name may be null while the chooser is still loading. It is allocated for the caller,
      // so it is compared first and then freed.
      gchar *selected = dialog ? gtk_file_chooser_get_filename (GTK_FILE_CHOOSER (dialog)) : nullptr;
      const bool found = selected && image == selected;
      g_free (selected);
      return found;
    }, "the image to be selected"),
    [&] { gtk_dialog_response (GTK_DIALOG (chooser ()), GTK_RESPONSE_ACCEPT); },
    [&] {
      EXPECT_EQ (win ().input_filenames, std::vector<std::string> { image });
      activate_menu_item (win ().popmenu_addfiles, "Add folders...");
    },
    wait_until ([&] { return chooser_folder () != ""; }, "the folder chooser's folder"),
    [&] {
      GtkWidget *dialog = chooser ();
      ASSERT_NE (dialog, nullptr);
      EXPECT_STREQ (gtk_window_get_title (GTK_WINDOW (dialog)), "Select folders containing images");
      EXPECT_EQ (gtk_file_chooser_get_action (GTK_FILE_CHOOSER (dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
      // The folder chooser was never pointed here: it opens where the image chooser was accepted,
      // so the two must share the remembered folder.
      EXPECT_EQ (chooser_folder (), folder);
      GtkWidget *extra = gtk_file_chooser_get_extra_widget (GTK_FILE_CHOOSER (dialog));
      ASSERT_TRUE (GTK_IS_CHECK_BUTTON (extra));
      EXPECT_STREQ (gtk_button_get_label (GTK_BUTTON (extra)), "Add files from the whole hierarchy");
      // Starts unticked, so accepting the chooser as it opens would add the files of the top
      // folder alone.
      EXPECT_FALSE (gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (extra)));
      // Any answer but accept has to close the chooser and add nothing. The next step finds the
      // list still holding the one image.
      gtk_dialog_response (GTK_DIALOG (dialog), GTK_RESPONSE_CLOSE);
    },
    [&] {
      EXPECT_TRUE (open_windows (GTK_TYPE_FILE_CHOOSER_DIALOG).empty ());
      EXPECT_EQ (win ().input_filenames, std::vector<std::string> { image });
    },
  });
}

} // namespace
