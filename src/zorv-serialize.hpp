// Set files ("*.zorv", GLib key files) and GIMP curves settings files.
#pragma once

#include <glib.h>

// Writes the current set to path; true when the file was written.
gboolean zorv_serialize_to_file (const char *path);
// Replaces the current set by the steps read from path; false, with the set
// untouched, when the file cannot be read or yields no step.
gboolean zorv_deserialize_from_file (const char *path);

#include <vector>

// The control points of one curve: x0, y0, x1, y1, ... scaled to 0..255.
struct curve_points
{
  bool present = false;
  std::vector<guint8> values;
};

enum curve_channel : int
{
  CURVE_VALUE = 0,
  CURVE_RED = 1,
  CURVE_GREEN = 2,
  CURVE_BLUE = 3,
  CURVE_ALPHA = 4,
};
constexpr int CURVE_CHANNEL_COUNT = 5;

struct color_curves
{
  curve_points channel[CURVE_CHANNEL_COUNT];
};

// Reads a curves settings file saved by GIMP; channels found are stored in curves
// (others left untouched). True when the file was read to its end marker.
gboolean parse_curve_file (const char *path, color_curves &curves);
