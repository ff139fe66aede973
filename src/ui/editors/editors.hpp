// The editors of the step kinds. Each builds the widgets that show a settings
// record and, once the user confirms, writes the widgets back into a record. The
// edit window packs the widget and calls the save function with it after OK,
// while the widgets still exist; building never changes the record. Each editor
// keeps its widgets in a record of its own that lives with the widget it built,
// so any number of editors of a kind may exist at once.
#pragma once

#include "model/steps.hpp"

#include <gtk/gtk.h>

GtkWidget *zorv_resize_gui_new (const resize_settings &settings);
void zorv_resize_save (GtkWidget *editor, resize_settings &settings);

GtkWidget *zorv_crop_gui_new (const crop_settings &settings);
void zorv_crop_save (GtkWidget *editor, crop_settings &settings);

GtkWidget *zorv_fliprotate_gui_new (const fliprotate_settings &settings);
void zorv_fliprotate_save (GtkWidget *editor, fliprotate_settings &settings);

GtkWidget *zorv_color_gui_new (const color_settings &settings);
void zorv_color_save (GtkWidget *editor, color_settings &settings);

GtkWidget *zorv_sharpblur_gui_new (const sharpblur_settings &settings);
void zorv_sharpblur_save (GtkWidget *editor, sharpblur_settings &settings);

GtkWidget *zorv_watermark_gui_new (const watermark_settings &settings);
void zorv_watermark_save (GtkWidget *editor, watermark_settings &settings);

// The editors that get the edit window use it to size it as their parameter area
// grows (change format) or to make OK insensitive while their values cannot be
// confirmed (rename, other procedure).
GtkWidget *zorv_changeformat_gui_new (const changeformat_settings &settings, GtkWidget *window);
void zorv_changeformat_save (GtkWidget *editor, changeformat_settings &settings);

GtkWidget *zorv_rename_gui_new (const rename_settings &settings, GtkWidget *window);
void zorv_rename_save (GtkWidget *editor, rename_settings &settings);

GtkWidget *zorv_userdef_gui_new (const userdef_settings &settings, GtkWidget *window);
void zorv_userdef_save (GtkWidget *editor, userdef_settings &settings);
