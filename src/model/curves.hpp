// The reader of GIMP curves tool settings files.
#pragma once

#include <glib.h>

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

// The coordinate pairs of a points line after its prefix, space-separated numbers
// in 0..1 read with a decimal point whatever the locale; pairs with a coordinate
// outside 0..1 are dropped. False for an odd number of tokens.
bool parse_curve_points (const char *text, std::vector<guint8> &values);
