// The embedded icons (GdkPixdata, RGBA, run-length encoded), generated at build
// time from the sources in this folder.
#pragma once

#include <gdk-pixbuf/gdk-pixdata.h>

// 96 x 96 program logo.
extern const GdkPixdata pixdata_zorvicon;

// 32 x 32 step icons.
extern const GdkPixdata pixdata_resize;
extern const GdkPixdata pixdata_crop;
extern const GdkPixdata pixdata_rotate;
extern const GdkPixdata pixdata_color;
extern const GdkPixdata pixdata_sharp;
extern const GdkPixdata pixdata_watermark;
extern const GdkPixdata pixdata_changeformat;
extern const GdkPixdata pixdata_rename;
extern const GdkPixdata pixdata_userdef;

// 16 x 16 flip icons.
extern const GdkPixdata pixdata_fliph;
extern const GdkPixdata pixdata_flipv;

// 20 x 20 watermark position icons, in position order (row * 3 + column).
extern const GdkPixdata pixdata_pos_top_left;
extern const GdkPixdata pixdata_pos_top_center;
extern const GdkPixdata pixdata_pos_top_right;
extern const GdkPixdata pixdata_pos_center_left;
extern const GdkPixdata pixdata_pos_center;
extern const GdkPixdata pixdata_pos_center_right;
extern const GdkPixdata pixdata_pos_bottom_left;
extern const GdkPixdata pixdata_pos_bottom_center;
extern const GdkPixdata pixdata_pos_bottom_right;
extern const GdkPixdata *const pixdata_positions[9];

// A new pixbuf holding a copy of the icon's pixels.
GdkPixbuf *zorv_icon_pixbuf (const GdkPixdata &icon);
