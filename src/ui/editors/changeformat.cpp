// The change-format editor: the output format in a combo box and, below it, the
// parameters of the format shown, rebuilt on every change of format. Each format
// is one row of a table: its editor defaults, the area that edits its record and
// the reading of that area, and how much taller its advanced parameters make the
// window.
#include "ui/editors/editors.hpp"
#include "ui/editors/fields.hpp"
#include "util/strings.hpp"

#include <glib/gi18n-lib.h>

#include <cmath>
#include <iterator>

namespace {

// The state of one open editor, shared by the builders, the savers and the signal handlers. The
// field pointers from check_interlace to scale_alpha_quality are set by the builder of the format
// shown, and several formats reuse the same ones, such as scale_quality. A pointer that the
// current format did not set may belong to a destroyed area, so a saver must read just what its
// own builder made.
struct changeformat_editor
{
  // The surrounding dialog, which the editor makes taller or shorter but does not own.
  GtkWidget *parentwin;
  GtkWidget *combo_format;
  GtkWidget *frame_params;
  // The area now inside the frame; null until the first one is built.
  GtkWidget *inner_widget;
  // Null when the shown format has no advanced parameters.
  GtkWidget *expander_advanced;
  // The step's record as the editor opened: a format chosen again shows its values.
  changeformat_settings stored_settings;
  // Set just while a builder runs, so that labelled_row can add its labels to the group.
  GtkSizeGroup *label_column;

  GtkWidget *check_interlace;
  GtkWidget *scale_quality;
  GtkWidget *scale_smoothing;
  GtkWidget *check_entrophy;
  GtkWidget *check_progressive;
  GtkWidget *check_baseline;
  GtkTextBuffer *buffer_comment;
  GtkWidget *spin_markers;
  GtkWidget *combo_subsampling;
  GtkWidget *combo_dct;
  GtkWidget *scale_compression;
  GtkWidget *check_savebgc;
  GtkWidget *check_savegamma;
  GtkWidget *check_saveoff;
  GtkWidget *check_savephys;
  GtkWidget *check_savetime;
  GtkWidget *check_savecomm;
  GtkWidget *check_savetrans;
  GtkWidget *check_rle;
  GtkWidget *combo_origin;
  GtkWidget *combo_compression;
  GtkWidget *combo_preset;
  GtkWidget *check_lossless;
  GtkWidget *scale_alpha_quality;
  GtkWidget *combo_metadata;
};

// The metadata row below the format's area.
constexpr int metadata_row_height = 35;

GtkWidget *
check (const char *label, const char *name, gint32 value)
{
  return editor_named (editor_check (label, value), name);
}

gint32
active (GtkWidget *toggle)
{
  return toggled (toggle) ? 1 : 0;
}

// A combo showing the entry of value, or the entry of fallback for a stored
// value that names none, so the entry saved is always the one in sight.
GtkWidget *
combo (std::initializer_list<std::string> entries, const char *name, gint32 value, gint32 fallback)
{
  // The entry's position is the stored number, so reordering entries changes what saved settings
  // mean. With four entries a stored 4 selects fallback.
  GtkWidget *box = editor_named (editor_text_combo (entries), name);
  const gint32 count = static_cast<gint32> (entries.size ());
  gtk_combo_box_set_active (GTK_COMBO_BOX (box), value >= 0 && value < count ? value : fallback);
  return box;
}

gint32
combo_entry (GtkWidget *box)
{
  // GTK gives -1 when nothing is selected, but combo () selects an entry at the start, so the
  // parameter combos yield a valid index.
  return gtk_combo_box_get_active (GTK_COMBO_BOX (box));
}

GtkWidget *
param_label (const char *text, int width, float yalign)
{
  GtkWidget *label = at_least (gtk_label_new (text), width, 30);
  // Sliders are given a yalign of 0.8 because a GtkScale draws its value above the trough, and the
  // label should sit beside the trough.
  gtk_misc_set_alignment (GTK_MISC (label), 0.5, yalign);
  return label;
}

// The labels of the shown area share one width, so their fields line up even
// where a label is longer than its room.

GtkWidget *
labelled_row (changeformat_editor &e, GtkWidget *label, GtkWidget *field)
{
  GtkWidget *row = gtk_hbox_new (FALSE, 5);
  if (e.label_column)
    gtk_size_group_add_widget (e.label_column, label);
  // GTK sets both alignments in one call, so the vertical one is read first and passed back; just
  // the horizontal one changes, from centred to left.
  gfloat yalign = 0.5;
  gtk_misc_get_alignment (GTK_MISC (label), nullptr, &yalign);
  gtk_misc_set_alignment (GTK_MISC (label), 0.0, yalign);
  pack (row, label);
  pack (row, field);
  return row;
}

// A slider over the declared range of the format's setting key.
GtkWidget *
scale (gint32 format, const char *key, double step, double value, const char *name, int width)
{
  // GtkRange clamps what it is given, so a stored value outside the declared range is shown, and
  // on OK saved, as the nearest end. The step also sets the decimals shown: none for 1.0, two for
  // 0.01.
  const setting_range range = declared_format_range (format, key);
  GtkWidget *slider
    = editor_named (sized (gtk_hscale_new_with_range (range.lower, range.upper, step), width, 35), name);
  gtk_range_set_value (GTK_RANGE (slider), value);
  return slider;
}

GtkWidget *
param_area ()
{
  GtkWidget *area = gtk_vbox_new (FALSE, 5);
  gtk_container_set_border_width (GTK_CONTAINER (area), 8);
  return area;
}

GtkWidget *
advanced_expander (changeformat_editor &e, GtkWidget *content)
{
  // Storing the expander in e is what lets update_frame_params connect the height handler once the
  // builder has returned.
  e.expander_advanced = editor_named (gtk_expander_new (_("Advanced params")), "expander_advanced");
  gtk_container_add (GTK_CONTAINER (e.expander_advanced), content);
  return e.expander_advanced;
}

// The label before a field, as in "Preset: ", at the width the labels share.
GtkWidget *
field_label (const char *translated)
{
  return at_least (editor_label (translated, ": "), 100, 30);
}

// BMP and ICO.

GtkWidget *
build_no_params (changeformat_editor &, const format_params &)
{
  // JPEG XL uses this pair as well. No field of e is set here, and the matching saver reads none.
  return gtk_label_new (_("This format has no params"));
}

format_params
save_no_params (changeformat_editor &)
{
  return std::monostate {};
}

// GIF.

GtkWidget *
build_gif (changeformat_editor &e, const format_params &params)
{
  // std::get throws if params holds another record. shown_params rules that out by comparing the
  // variant's index with that of the format's defaults.
  const auto &p = std::get<gif_params> (params);
  GtkWidget *area = param_area ();
  e.check_interlace = check (_("Interlaced"), "check_interlace", p.interlace);
  pack (area, e.check_interlace);
  return area;
}

format_params
save_gif (changeformat_editor &e)
{
  return gif_params { active (e.check_interlace) };
}

// JPEG.

const char *const dct_names[] = { N_("Integer"), N_("Fast integer"), N_("Float") };

GtkWidget *
build_jpeg (changeformat_editor &e, const format_params &params)
{
  const auto &p = std::get<jpeg_params> (params);
  // Quality stays in sight and the rest goes into the expander. Closing the expander hides those
  // widgets without destroying them, so save_jpeg reads them either way.
  GtkWidget *area = param_area ();
  e.scale_quality = scale (FORMAT_JPEG, "quality", 1.0, p.quality, "scale_quality", 160);
  pack (area, labelled_row (e, param_label (_("Quality"), 100, 0.8), e.scale_quality));

  GtkWidget *advanced = gtk_vbox_new (FALSE, 5);
  e.scale_smoothing = scale (FORMAT_JPEG, "smoothing", 0.01, p.smoothing, "scale_smoothing", 160);
  pack (advanced, labelled_row (e, param_label (_("Smoothing"), 100, 0.8), e.scale_smoothing));

  GtkWidget *checks = gtk_hbox_new (FALSE, 5);
  e.check_entrophy = check (_("Optimize"), "check_entrophy", p.entropy);
  e.check_progressive = check (_("Progressive"), "check_progressive", p.progressive);
  e.check_baseline = check (_("Save baseline"), "check_baseline", p.baseline);
  for (GtkWidget *button : { e.check_entrophy, e.check_progressive, e.check_baseline })
    pack (checks, button);
  pack (advanced, checks);

  GtkWidget *comment = editor_named (sized (gtk_text_view_new (), 160, 40), "view_comment");
  e.buffer_comment = gtk_text_view_get_buffer (GTK_TEXT_VIEW (comment));
  // A missing comment and an empty one look alike here, and save_jpeg stores an empty string for
  // both.
  const std::string text = p.comment.value_or ("");
  gtk_text_buffer_set_text (e.buffer_comment, text.c_str (), static_cast<gint> (text.size ()));
  pack (advanced, labelled_row (e, field_label (_("Comment")), comment));

  e.spin_markers = editor_named (gtk_spin_button_new (nullptr, 0.0, 0), "spin_markers");
  editor_spin_set_up (e.spin_markers, spin_over (declared_format_range (FORMAT_JPEG, "markers"), 1.0, 1.0, 0, 0.0),
                      p.markers);
  pack (advanced, labelled_row (e, field_label (_("Markers rows")), e.spin_markers));

  // The order is the stored subsampling number: 0 is the small-size entry and 2 the quality entry,
  // which is also the record's default and the choice for an unknown number.
  const std::string small = std::string ("2x2, 1x1, 1x1 (") + _("Small size") + ")";
  const std::string best = std::string ("1x1, 1x1, 1x1 (") + _("Quality") + ")";
  e.combo_subsampling
    = at_least (combo ({ small, "2x1, 1x1, 1x1 (4:2:2)", best, "1x2, 1x1, 1x1" }, "combo_subsampling", p.subsampling, 2),
             180, 30);
  pack (advanced,
        labelled_row (e, field_label (_("Subsampling")), e.combo_subsampling));

  // The names are only marked with N_ in the static table and are translated here, when the editor
  // is built.
  e.combo_dct
    = at_least (combo ({ _(dct_names[0]), _(dct_names[1]), _(dct_names[2]) }, "combo_dct", p.dct, 1), 150, 30);
  pack (advanced, labelled_row (e, field_label (_("DCT algorithm")), e.combo_dct));

  pack (area, advanced_expander (e, advanced));
  return area;
}

format_params
save_jpeg (changeformat_editor &e)
{
  // Each field of the record is assigned below; one added to jpeg_params later would silently go
  // back to its default on OK unless it is read here too.
  jpeg_params p;
  p.quality = static_cast<float> (gtk_range_get_value (GTK_RANGE (e.scale_quality)));
  p.smoothing = static_cast<float> (gtk_range_get_value (GTK_RANGE (e.scale_smoothing)));
  p.entropy = active (e.check_entrophy);
  p.progressive = active (e.check_progressive);
  p.baseline = active (e.check_baseline);
  GtkTextIter start_comment, end_comment;
  gtk_text_buffer_get_bounds (e.buffer_comment, &start_comment, &end_comment);
  // GTK returns a newly allocated string, which gchar_ptr releases. TRUE includes text that is
  // hidden in the buffer.
  const gchar_ptr comment (gtk_text_buffer_get_text (e.buffer_comment, &start_comment, &end_comment, TRUE));
  p.comment = std::string (comment.get ());
  p.markers = static_cast<gint32> (std::trunc (editor_spin_value (e.spin_markers)));
  p.subsampling = combo_entry (e.combo_subsampling);
  p.dct = combo_entry (e.combo_dct);
  return p;
}

// PNG.

GtkWidget *
build_png (changeformat_editor &e, const format_params &params)
{
  const auto &p = std::get<png_params> (params);
  // Interlacing and compression are in sight, and the seven choices of what extra data to write go
  // into the expander.
  GtkWidget *area = param_area ();
  e.check_interlace = check (_("Interlace (Adam7)"), "check_interlace", p.interlace);
  pack (area, e.check_interlace);
  e.scale_compression = scale (FORMAT_PNG, "compression", 1.0, p.compression, "scale_compression", 100);
  pack (area, labelled_row (e, param_label (_("Compression"), 100, 0.8), e.scale_compression));

  GtkWidget *advanced = gtk_vbox_new (FALSE, 5);
  e.check_savebgc = check (_("Save background color"), "check_savebgc", p.savebgc);
  e.check_savegamma = check (_("Save gamma"), "check_savegamma", p.savegamma);
  e.check_saveoff = check (_("Save layer offset"), "check_saveoff", p.saveoff);
  e.check_savephys = check (_("Save resolution"), "check_savephys", p.savephys);
  e.check_savetime = check (_("Save creation date"), "check_savetime", p.savetime);
  e.check_savecomm = check (_("Save comments"), "check_savecomm", p.savecomm);
  e.check_savetrans = check (_("Save color from transparent pixels"), "check_savetrans", p.savetrans);
  for (GtkWidget *button :
       { e.check_savebgc, e.check_savegamma, e.check_saveoff, e.check_savephys, e.check_savetime, e.check_savecomm,
         e.check_savetrans })
    pack (advanced, button);
  pack (area, advanced_expander (e, advanced));
  return area;
}

format_params
save_png (changeformat_editor &e)
{
  png_params p;
  p.interlace = active (e.check_interlace);
  // The slider works in doubles while the record holds an integer, so any fraction is cut off
  // before the cast.
  p.compression = static_cast<gint32> (std::trunc (gtk_range_get_value (GTK_RANGE (e.scale_compression))));
  p.savebgc = active (e.check_savebgc);
  p.savegamma = active (e.check_savegamma);
  p.saveoff = active (e.check_saveoff);
  p.savephys = active (e.check_savephys);
  p.savetime = active (e.check_savetime);
  p.savecomm = active (e.check_savecomm);
  p.savetrans = active (e.check_savetrans);
  return p;
}

// TGA.

GtkWidget *
build_tga (changeformat_editor &e, const format_params &params)
{
  const auto &p = std::get<tga_params> (params);
  GtkWidget *area = param_area ();
  e.check_rle = check (_("RLE compression"), "check_rle", p.rle);
  pack (area, e.check_rle);
  // Top-left is stored as 0 and bottom-left as 1; another number shows top-left.
  e.combo_origin = at_least (combo ({ _("Top-left"), _("Bottom-left") }, "combo_origin", p.origin, 0), 100, 30);
  pack (area, labelled_row (e, field_label (_("Image origin")), e.combo_origin));
  return area;
}

format_params
save_tga (changeformat_editor &e)
{
  // The values follow the order of tga_params' fields. Both are gint32, so swapping them would
  // still compile.
  return tga_params { active (e.check_rle), combo_entry (e.combo_origin) };
}

// TIFF.

GtkWidget *
build_tiff (changeformat_editor &e, const format_params &params)
{
  const auto &p = std::get<tiff_params> (params);
  GtkWidget *area = param_area ();
  // Seven entries stand for the numbers 0 to 6, so a stored 3 shows Deflate and a stored 7 falls
  // back to None.
  e.combo_compression = at_least (combo ({ _("None"), _("LZW"), _("Pack bits"), _("Deflate"), _("JPEG"),
                                      _("CCITT G3 Fax"), _("CCITT G4 Fax") },
                                    "combo_compression", p.compression, 0),
                             130, 30);
  // As wide as PNG's label: 80 pixels cut the word off.
  pack (area, labelled_row (e, param_label (_("Compression"), 100, 0.5), e.combo_compression));
  return area;
}

format_params
save_tiff (changeformat_editor &e)
{
  return tiff_params { combo_entry (e.combo_compression) };
}

// WebP.

GtkWidget *
build_webp (changeformat_editor &e, const format_params &params)
{
  const auto &p = std::get<webp_params> (params);
  GtkWidget *area = param_area ();
  // The entries follow the preset numbers 0 to 5 of webp_params, so a new preset belongs at the
  // end.
  e.combo_preset = at_least (combo ({ _("Default"), _("Picture"), _("Photo"), _("Drawing"), _("Icon"), _("Text") },
                               "combo_preset", p.preset, 0),
                        130, 30);
  pack (area, labelled_row (e, field_label (_("Preset")), e.combo_preset));
  e.check_lossless = check (_("Lossless"), "check_lossless", p.lossless);
  pack (area, e.check_lossless);
  // The sliders stay usable when Lossless is ticked, and both qualities are saved whatever its
  // state.
  e.scale_quality = scale (FORMAT_WEBP, "quality", 1.0, p.quality, "scale_quality", 160);
  pack (area, labelled_row (e, param_label (_("Quality"), 100, 0.8), e.scale_quality));
  e.scale_alpha_quality = scale (FORMAT_WEBP, "alpha_quality", 1.0, p.alpha_quality, "scale_alpha_quality", 160);
  pack (area, labelled_row (e, param_label (_("Alpha quality"), 100, 0.8), e.scale_alpha_quality));
  return area;
}

format_params
save_webp (changeformat_editor &e)
{
  webp_params p;
  p.preset = combo_entry (e.combo_preset);
  p.lossless = active (e.check_lossless);
  p.quality = static_cast<float> (gtk_range_get_value (GTK_RANGE (e.scale_quality)));
  p.alpha_quality = static_cast<float> (gtk_range_get_value (GTK_RANGE (e.scale_alpha_quality)));
  return p;
}

// AVIF and HEIF: one saver in GIMP, the same two options.

GtkWidget *
build_heif_area (changeformat_editor &e, const heif_params &p)
{
  GtkWidget *area = param_area ();
  // AVIF's slider comes through here too, so it takes its range from HEIF's declared setting.
  e.scale_quality = scale (FORMAT_HEIF, "quality", 1.0, p.quality, "scale_quality", 160);
  pack (area, labelled_row (e, param_label (_("Quality"), 100, 0.8), e.scale_quality));
  e.check_lossless = check (_("Lossless"), "check_lossless", p.lossless);
  pack (area, e.check_lossless);
  return area;
}

heif_params
save_heif_area (changeformat_editor &e)
{
  heif_params p;
  p.quality = static_cast<gint32> (std::trunc (gtk_range_get_value (GTK_RANGE (e.scale_quality))));
  p.lossless = active (e.check_lossless);
  return p;
}

GtkWidget *
build_avif (changeformat_editor &e, const format_params &params)
{
  // The record is taken out as avif_params, its own alternative in the variant, and then passed on
  // as its heif_params base.
  return build_heif_area (e, std::get<avif_params> (params));
}

format_params
save_avif (changeformat_editor &e)
{
  // The wrapping matters: a bare heif_params would select HEIF's alternative, and shown_params
  // would then not accept the record as AVIF's when the step is opened again.
  return avif_params { save_heif_area (e) };
}

GtkWidget *
build_heif (changeformat_editor &e, const format_params &params)
{
  return build_heif_area (e, std::get<heif_params> (params));
}

format_params
save_heif (changeformat_editor &e)
{
  return save_heif_area (e);
}

// The members of a row depend on each other: defaults, build and save must use the same
// alternative of format_params, or std::get throws in the builder.
struct format_editor
{
  // What the editor shows for a format the step does not hold. These are the
  // editor's own and need not be those of a new step.
  format_params defaults;
  // build fills the pointers in e that save of the same row reads, so save is valid only while
  // that row's area is shown.
  GtkWidget *(*build) (changeformat_editor &e, const format_params &shown);
  format_params (*save) (changeformat_editor &e);
  // How much taller than the usual the window is for the area, and grows more
  // while the advanced parameters are open.
  int area_height;
  // Added on top of area_height: JPEG grows by 200 pixels when its expander opens.
  int advanced_height;
};

// A new step's JPEG parameters, but without a baseline file.
jpeg_params
editor_jpeg_defaults ()
{
  jpeg_params p;
  p.baseline = 0;
  return p;
}

// One row per format_type, in its order.
const format_editor format_editors[] = {
  { std::monostate {}, build_no_params, save_no_params, 0, 0 },
  { gif_params {}, build_gif, save_gif, 0, 0 },
  { std::monostate {}, build_no_params, save_no_params, 0, 0 },
  { editor_jpeg_defaults (), build_jpeg, save_jpeg, 0, 200 },
  { png_params {}, build_png, save_png, 0, 180 },
  { tga_params {}, build_tga, save_tga, 0, 0 },
  { tiff_params {}, build_tiff, save_tiff, 0, 0 },
  { webp_params {}, build_webp, save_webp, 70, 0 },
  { avif_params {}, build_avif, save_avif, 0, 0 },
  { heif_params {}, build_heif, save_heif, 0, 0 },
  { std::monostate {}, build_no_params, save_no_params, 0, 0 },
};
// This checks the number of rows but not their order, which must be kept by hand because the
// format number is the index.
static_assert (std::size (format_editors) == FORMAT_COUNT, "one editor row per output format");

const format_editor *
shown_format_editor (changeformat_editor &e)
{
  // GTK gives -1 when no entry is active, hence the null result that callers test for.
  const gint format = gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_format));
  return format >= 0 && format < FORMAT_COUNT ? &format_editors[format] : nullptr;
}

void
increase_dialog_height (changeformat_editor &e, int extra)
{
  // The heights start from fixed numbers and not from the current size, so repeated calls do not
  // add up. The plain window asks for 265 + 35 = 300 pixels, WebP for 370 and JPEG with its
  // expander open for 500.
  at_least (e.parentwin, 350, 265 + metadata_row_height + extra);
  at_least (e.frame_params, 250, 120 + extra);
}

// Runs before the expander changes its state.
void
adv_expanded (GtkExpander *expander, gpointer data)
{
  auto &e = *static_cast<changeformat_editor *> (data);
  const format_editor *editor = shown_format_editor (e);
  // The state read here is the one being left: an expander that is still open is about to close
  // and needs no extra height, and a closed one needs its advanced height.
  if (editor)
    increase_dialog_height (e, editor->area_height
                                 + (gtk_expander_get_expanded (expander) ? 0 : editor->advanced_height));
}

// The record the area of format starts from: the step's own when it is of that
// format, else the editor defaults.
const format_params &
shown_params (changeformat_editor &e, gint format)
{
  // format is used as an index unchecked, so callers must have a row for it first. Both possible
  // results, the editor's state and the static table, outlive the builder that reads them.
  const format_params &defaults = format_editors[format].defaults;
  // For a JPEG step stored with quality 60, going to PNG and back shows 60 again, while values
  // changed in the window before the switch are lost. The index test turns away a record that does
  // not fit its format.
  const bool stored = e.stored_settings.format == format && e.stored_settings.params.index () == defaults.index ();
  return stored ? e.stored_settings.params : defaults;
}

void
update_frame_params (GtkComboBox *, gpointer data)
{
  auto &e = *static_cast<changeformat_editor *> (data);
  const format_editor *editor = shown_format_editor (e);
  if (!editor)
    return;
  // A new area starts with its expander closed, so the advanced height is left out.
  increase_dialog_height (e, editor->area_height);
  // Cleared before building; otherwise a format without an expander would leave the previous one
  // here, and the signal would be connected to a widget about to be destroyed.
  e.expander_advanced = nullptr;
  e.label_column = gtk_size_group_new (GTK_SIZE_GROUP_HORIZONTAL);
  // The builder overwrites the pointers in e while the previous area still exists; that area is
  // destroyed below, before the new one takes its place.
  GtkWidget *area = editor->build (e, shown_params (e, gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_format))));
  // The labels hold the group from here on; it goes with the area.
  g_object_unref (e.label_column);
  e.label_column = nullptr;
  if (e.expander_advanced)
    g_signal_connect (e.expander_advanced, "activate", G_CALLBACK (adv_expanded), &e);
  // A GtkFrame holds a single child, so the old area has to go before the new one is added. On the
  // first call there is none.
  if (e.inner_widget)
    gtk_widget_destroy (e.inner_widget);
  e.inner_widget = area;
  gtk_container_add (GTK_CONTAINER (e.frame_params), e.inner_widget);
  // Needed on a change of format: the dialog is on screen by then, and newly created widgets start
  // hidden.
  gtk_widget_show_all (e.frame_params);
}

} // namespace

GtkWidget *
zorv_changeformat_gui_new (const changeformat_settings &settings, GtkWidget *window)
{
  // The state lives on the heap because the signal handlers keep its address, which must not
  // change when this function returns.
  auto state = std::make_unique<changeformat_editor> ();
  changeformat_editor &e = *state;
  e.parentwin = window;
  // A copy, so the step's own record stays untouched until zorv_changeformat_save writes it.
  e.stored_settings = settings;
  GtkWidget *editor = gtk_vbox_new (FALSE, 5);

  e.combo_format = editor_named (gtk_combo_box_text_new (), "combo_format");
  // Entries are added in table order, which makes the active index the format number.
  for (const format_name &format : format_type_string)
    gtk_combo_box_text_append_text (GTK_COMBO_BOX_TEXT (e.combo_format), format.display_name);
  // An unknown format such as 42 shows JPEG with the editor's defaults, since the stored format
  // then differs from the one shown.
  const bool known = settings.format >= 0 && settings.format < FORMAT_COUNT;
  gtk_combo_box_set_active (GTK_COMBO_BOX (e.combo_format), known ? settings.format : FORMAT_JPEG);
  pack (editor, at_least (e.combo_format, 300, 30));

  e.frame_params = editor_named (at_least (gtk_frame_new (_("Format settings")), 250, 120), "frame_params");
  pack (editor, e.frame_params);
  // Whatever the format: what of the input's metadata the outputs keep.
  e.combo_metadata = combo ({ _("Keep all"), _("Remove location and serial numbers"),
                            _("Remove all but the colour profile") },
                          "combo_metadata", settings.strip_metadata, STRIP_METADATA_NONE);
  // This row is outside the frame and is built once, so its choice survives a change of format.
  GtkWidget *metadata_row = gtk_hbox_new (FALSE, 5);
  pack (metadata_row, field_label (_("Metadata")));
  pack (metadata_row, at_least (e.combo_metadata, 230, 30));
  pack (editor, metadata_row);
  // The entry was selected before the handler was connected, so the first area has to be built by
  // this direct call.
  update_frame_params (GTK_COMBO_BOX (e.combo_format), &e);
  g_signal_connect (e.combo_format, "changed", G_CALLBACK (update_frame_params), &e);
  // Ownership of the state goes along with the widget, from which zorv_changeformat_save gets it
  // back.
  return keep_editor_state (editor, std::move (state));
}

void
zorv_changeformat_save (GtkWidget *widget, changeformat_settings &settings)
{
  changeformat_editor &e = editor_state<changeformat_editor> (widget);
  const format_editor *editor = shown_format_editor (e);
  // Without a selected format the settings are left as they were.
  if (!editor)
    return;
  // Format and parameters come from the same row and are replaced together, which keeps the
  // record's alternative in step with its format.
  settings.format = gtk_combo_box_get_active (GTK_COMBO_BOX (e.combo_format));
  settings.params = editor->save (e);
  settings.strip_metadata = combo_entry (e.combo_metadata);
}
