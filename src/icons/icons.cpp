// Defines the icons declared in icons.hpp. The pixdata-*.h headers are
// generated at build time (see CMakeLists.txt); each one holds the definition
// of one extern const GdkPixdata.
#include "icons/icons.hpp"

#include "pixdata-zorvicon.h"

#include "pixdata-resize.h"
#include "pixdata-crop.h"
#include "pixdata-rotate.h"
#include "pixdata-color.h"
#include "pixdata-sharp.h"
#include "pixdata-watermark.h"
#include "pixdata-changeformat.h"
#include "pixdata-rename.h"
#include "pixdata-userdef.h"

#include "pixdata-fliph.h"
#include "pixdata-flipv.h"

#include "pixdata-pos-top-left.h"
#include "pixdata-pos-top-center.h"
#include "pixdata-pos-top-right.h"
#include "pixdata-pos-center-left.h"
#include "pixdata-pos-center.h"
#include "pixdata-pos-center-right.h"
#include "pixdata-pos-bottom-left.h"
#include "pixdata-pos-bottom-center.h"
#include "pixdata-pos-bottom-right.h"

const GdkPixdata *const pixdata_positions[9] = {
  &pixdata_pos_top_left,    &pixdata_pos_top_center,    &pixdata_pos_top_right,
  &pixdata_pos_center_left, &pixdata_pos_center,        &pixdata_pos_center_right,
  &pixdata_pos_bottom_left, &pixdata_pos_bottom_center, &pixdata_pos_bottom_right,
};

GdkPixbuf *
zorv_icon_pixbuf (const GdkPixdata &icon)
{
  // GdkPixdata is deprecated in gdk-pixbuf, but it is what embeds the icons
  // without GResource, and it still works.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gdk_pixbuf_from_pixdata (&icon, TRUE, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
}
