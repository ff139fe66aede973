// How GIMP's JPEG saver, called non-interactively, settles its settings and
// turns them into libjpeg's: pure functions the in-process saver uses and the
// unit tests check, each following the saver step by step.
#pragma once

#include "engine/engine.hpp"
#include "model/steps.hpp"

#include <string>

// GIMP's numbering of chroma subsampling, as its saver's "subsmp" argument takes it.
enum jpeg_subsampling : int
{
  JPEG_SUBSAMPLING_420 = 0,             // chroma quartered
  JPEG_SUBSAMPLING_422_HORIZONTAL = 1,  // chroma halved across
  JPEG_SUBSAMPLING_444 = 2,             // best quality
  JPEG_SUBSAMPLING_422_VERTICAL = 3,    // chroma halved down
};

// The saver's record of settings, in its units, with its defaults; the flags
// are ints, as the saved defaults are read into them.
struct jpeg_save_values
{
  double quality = 90.0;
  double smoothing = 0.0;
  int optimize = 1;
  int progressive = 1;
  int subsampling = JPEG_SUBSAMPLING_444;
  int baseline = 1;
  int restart = 0;
  int dct = 0;
  int preview = 0;
  int save_exif = 0;
  int save_thumbnail = 0;
  int save_xmp = 0;
  int use_original_quality = 0;
  int save_iptc = 0;
  int arithmetic_coding = 0;
  int save_profile = 1;
  // The COM marker's text; none when empty.
  std::string comment;
};

// The defaults a user saved in GIMP's JPEG export dialog (the text of GIMP's
// "jpeg-save-defaults" parasite) over values; a text of another length than
// the saver's three known forms leaves values as they are.
void take_saved_jpeg_defaults (jpeg_save_values &values, const std::string &text);

// The arguments Zorv passes to "file_jpeg_save" for a change-format step over
// values, as that saver takes them (a quality argument below 0.01 leaves every
// setting and the comment as they were).
void take_jpeg_step_arguments (jpeg_save_values &values, const jpeg_params &params);

// Whether the saver accepts values; it refuses the call otherwise.
bool jpeg_save_values_valid (const jpeg_save_values &values);

// libjpeg's settings for values, for an RGB (else gray) layer.
struct jpeg_compression
{
  int quality = 0;                // for jpeg_set_quality
  bool force_baseline = true;
  bool arithmetic = false;
  bool optimize = false;
  bool progressive = false;
  int h_samp_factor[3] = { 1, 1, 1 };
  int v_samp_factor[3] = { 1, 1, 1 };
  // -1 keeps libjpeg's default (no smoothing), which it keeps for 4:2:2.
  int smoothing_factor = -1;
  int restart_in_rows = 0;
  int dct = 0;                    // 0 integer, 1 fast integer, 2 floating point
};
jpeg_compression plan_jpeg_compression (const jpeg_save_values &values, bool rgb);

// The JFIF density the saver writes for an image resolution in pixels per
// inch and the factor of its unit (gimp_unit_get_factor); written is false
// when the saver leaves libjpeg's default (no resolution) or the density
// does not fit the marker.
struct jpeg_density
{
  bool written = false;
  int unit = 0;                   // 1 dots per inch, 2 dots per centimetre
  int x = 0, y = 0;
};
jpeg_density plan_jpeg_density (double xresolution, double yresolution, double unit_factor);

// Writes the image as GIMP's "file-jpeg-save" does, called by gimp_file_save
// without arguments of its own: its defaults, the defaults a user saved and
// the image's comment. False when it did not, as fast_save_jpeg.
bool fast_save_jpeg_plain (const image_output &out, gint32 layer);
