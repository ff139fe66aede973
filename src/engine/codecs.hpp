// Images of the common formats decoded and encoded inside Zorv's own process,
// through the codec libraries, instead of a file plug-in process per load and
// per save. Each function says when it does not take a file: that file then
// goes to GIMP's file procedures, as every file does with out.gimp_codecs.
#pragma once

#include "engine/engine.hpp"
#include "model/steps.hpp"

#include <string>

// What the load may know of what comes after it.
struct load_hints
{
  // The steps of the set, in set order; a loader may decode a smaller image
  // when the first step that changes pixels would reduce it anyway. Null: the
  // image is wanted whole.
  const manipulation_set *steps = nullptr;
  // The run's limit of a loaded image's size in millions of pixels (0: none),
  // which goes by the size the file holds.
  uint64_t max_megapixels = 0;
};

// The loaded image as GIMP's own loader would give it, or -1 when the file is
// not one the in-process loaders take (another format, a kind they leave to
// GIMP, any error on the way): nothing is then left of the attempt.
gint32 fast_load (const std::string &filename, const load_hints &hints);
gint32 fast_load_jpeg (const std::string &filename, const load_hints &hints);
gint32 fast_load_png (const std::string &filename, const load_hints &hints);
gint32 fast_load_webp (const std::string &filename, const load_hints &hints);

// What the in-process loaders share with each other.
// Whether GIMP converts every loaded image with a profile to its own after its
// loader ran (its colour profile policy): such loads are left to GIMP.
bool profiles_converted_on_load ();
// The name GIMP's loaders give the one layer they make, in the language of
// GIMP's plug-ins.
const char *background_layer_name ();

// Writes layer of out.image_id to out.output_path as GIMP's saver would with
// the same options; false when it did not (the caller then runs GIMP's saver,
// which writes the file afresh).
bool fast_save_jpeg (const jpeg_params &jpeg, gint32 strip_metadata, const image_output &out, gint32 layer);
bool fast_save_png (const png_params &png, gint32 strip_metadata, const image_output &out, gint32 layer);
// The same as gimp_file_save writes a ".png": with the PNG saver's own defaults.
bool fast_save_png_plain (const image_output &out, gint32 layer);
bool fast_save_webp (const webp_params &webp, gint32 strip_metadata, const image_output &out, gint32 layer);
