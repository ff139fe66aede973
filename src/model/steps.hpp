// The steps of a manipulation set: their kinds, settings records with defaults,
// the output formats with their parameter records, and the one global set.
#pragma once

#include <libgimp/gimp.h>
#include <pango/pango.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

enum manipulation_type : gint32
{
  MANIP_RESIZE = 0,
  MANIP_CROP = 1,
  MANIP_FLIPROTATE = 2,
  MANIP_COLOR = 3,
  MANIP_SHARPBLUR = 4,
  MANIP_WATERMARK = 5,
  MANIP_CHANGEFORMAT = 6,
  MANIP_RENAME = 7,
  MANIP_USERDEF = 8,
};
constexpr int MANIP_KIND_COUNT = 9;

enum format_type : gint32
{
  FORMAT_BMP = 0,
  FORMAT_GIF = 1,
  FORMAT_ICO = 2,
  FORMAT_JPEG = 3,
  FORMAT_PNG = 4,
  FORMAT_TGA = 5,
  FORMAT_TIFF = 6,
  FORMAT_WEBP = 7,
  FORMAT_AVIF = 8,
  FORMAT_HEIF = 9,
  FORMAT_JXL = 10,
};
constexpr int FORMAT_COUNT = 11;

struct format_name
{
  const char *extension;     // without the dot
  const char *display_name;
};
extern const format_name format_type_string[FORMAT_COUNT];

// A colour as set files store it: 16 bits per component, no alpha.
struct rgb16
{
  guint16 red = 0;
  guint16 green = 0;
  guint16 blue = 0;
};
bool operator== (const rgb16 &a, const rgb16 &b);
inline bool operator!= (const rgb16 &a, const rgb16 &b) { return !(a == b); }
// "#" and four lower-case hexadecimal digits per component.
std::string color_to_text (const rgb16 &color);
// A colour name or "#" and 1 to 4 hexadecimal digits per component (Pango's
// parser, the one GTK's colour parser uses); nullopt for anything else.
std::optional<rgb16> color_from_text (const char *text);

struct resize_settings
{
  double new_w_pc = 100.0;
  double new_h_pc = 100.0;
  gint32 new_w_px = 640;
  gint32 new_h_px = 480;
  gint32 resize_mode = 0;     // 0 percent, 1 both px, 2 width px, 3 height px
  gint32 stretch_mode = 0;    // 0 stretch, 1 keep aspect, 2 pad
  rgb16 padding_color {};
  guint16 padding_color_alpha = 65535;
  gint32 interpolation = GIMP_INTERPOLATION_CUBIC;
  gint32 change_res = 0;
  double new_res_x = 72.0;
  double new_res_y = 72.0;
};

constexpr int CROP_RATIO_CUSTOM = 9;
extern const gint16 crop_preset_ratio[CROP_RATIO_CUSTOM][2];

struct crop_settings
{
  gint32 new_w = 640;
  gint32 new_h = 480;
  gint32 manual = 0;
  gint32 ratio = 0;           // index into crop_preset_ratio, CROP_RATIO_CUSTOM for the custom one
  float custom_ratio1 = 1.0f;
  float custom_ratio2 = 1.0f;
  guint32 start_pos = 0;      // 0 centre, 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right
};

struct fliprotate_settings
{
  gint32 flip_h = 0;
  gint32 flip_v = 0;
  gint32 rotate = 0;
  gint32 rotation_type = GIMP_ROTATE_90;
};

struct color_settings
{
  gint32 brightness = 0;
  gint32 contrast = 0;
  gint32 levels_auto = 0;
  gint32 grayscale = 0;
  std::optional<std::string> curve_file;
};

struct sharpblur_settings
{
  gint32 amount = 0;          // below 0 sharpen, above 0 blur
};

struct font_description_free
{
  void operator() (PangoFontDescription *font) const { pango_font_description_free (font); }
};
using font_description_ptr = std::unique_ptr<PangoFontDescription, font_description_free>;

struct watermark_settings
{
  watermark_settings ();
  // A copy has a font description of its own.
  watermark_settings (const watermark_settings &other);
  watermark_settings &operator= (const watermark_settings &other);
  watermark_settings (watermark_settings &&) noexcept = default;
  watermark_settings &operator= (watermark_settings &&) noexcept = default;
  ~watermark_settings () = default;

  gint32 mode = 1;            // 1 text, 0 image
  std::string text;
  font_description_ptr font;
  rgb16 color {};
  std::optional<std::string> image_file;
  gint32 image_sizemode = 0;  // 0 keep, 1 percent of width, 2 percent of height
  float image_size_percent = 25.0f;
  float opacity = 100.0f;
  gint32 edge_distance = 0;
  gint32 position = 8;        // row * 3 + column
};

struct gif_params
{
  gint32 interlace = 0;
};

struct jpeg_params
{
  float quality = 85.0f;
  float smoothing = 0.0f;
  gint32 entropy = 1;
  gint32 progressive = 0;
  std::optional<std::string> comment = std::string ();
  gint32 subsampling = 2;
  gint32 baseline = 1;
  gint32 markers = 0;
  gint32 dct = 1;
};

struct png_params
{
  gint32 interlace = 0;
  gint32 compression = 9;
  gint32 savebgc = 1;
  gint32 savegamma = 0;
  gint32 saveoff = 0;
  gint32 savephys = 1;
  gint32 savetime = 1;
  gint32 savecomm = 1;
  gint32 savetrans = 1;
};

struct tga_params
{
  gint32 rle = 0;
  gint32 origin = 0;
};

struct tiff_params
{
  gint32 compression = 0;
};

// The presets of GIMP's WebP saver: 0 default, 1 picture, 2 photo, 3 drawing,
// 4 icon, 5 text.
constexpr int WEBP_PRESET_COUNT = 6;

struct webp_params
{
  gint32 preset = 0;
  gint32 lossless = 0;
  float quality = 90.0f;        // 0 to 100
  float alpha_quality = 100.0f; // 0 to 100
};

// GIMP writes AVIF and HEIF with one saver and the same two options; in this
// GIMP the bit depth is always 8 and lossless is within one level per channel.
struct heif_params
{
  gint32 quality = 50;          // 0 to 100
  gint32 lossless = 0;
};

struct avif_params : heif_params
{
};

// BMP, ICO and JPEG XL carry no parameters (std::monostate): GIMP's JPEG XL
// saver takes none and writes lossless files.
using format_params = std::variant<std::monostate, gif_params, jpeg_params, png_params, tga_params, tiff_params,
                                   webp_params, avif_params, heif_params>;

// The parameter record that belongs to a format, with the defaults of a new step
// (the change-format editor keeps defaults of its own for a newly chosen format).
format_params format_params_new (gint32 format);

// Which metadata of the input an output loses; its colour profile and its
// orientation, already applied to the pixels, always stay.
enum strip_metadata_mode : gint32
{
  STRIP_METADATA_NONE = 0,      // everything goes along, as GIMP's savers write it
  STRIP_METADATA_PRIVATE = 1,   // the location (GPS) and the camera's serial numbers go
  STRIP_METADATA_ALL = 2,       // every Exif, XMP and IPTC tag and the comments go
};

struct changeformat_settings
{
  gint32 format = FORMAT_JPEG;
  format_params params = jpeg_params {};
  gint32 strip_metadata = STRIP_METADATA_NONE;
};

struct rename_settings
{
  std::optional<std::string> pattern = std::string ("$$");
};

// An array of GIMP procedure arguments that owns the strings it holds.
class gimp_param_array
{
public:
  gimp_param_array () = default;
  explicit gimp_param_array (size_t count);
  gimp_param_array (const gimp_param_array &other);
  gimp_param_array &operator= (const gimp_param_array &other);
  // A moved-from array is empty.
  gimp_param_array (gimp_param_array &&other) noexcept;
  gimp_param_array &operator= (gimp_param_array &&other) noexcept;
  ~gimp_param_array ();

  size_t size () const { return params_.size (); }
  bool empty () const { return params_.empty (); }
  GimpParam &operator[] (size_t i) { return params_[i]; }
  const GimpParam &operator[] (size_t i) const { return params_[i]; }
  GimpParam *data () { return params_.data (); }
  const GimpParam *data () const { return params_.data (); }

  // Replaces the string value at i with a copy of text (nullptr for none).
  void set_string (size_t i, const char *text);

private:
  void free_strings ();
  std::vector<GimpParam> params_;
};

// The number of stored arguments (the set file's num_params) is params.size ().
struct userdef_settings
{
  std::optional<std::string> procedure;
  gimp_param_array params;
};

using manipulation_settings = std::variant<resize_settings, crop_settings, fliprotate_settings, color_settings,
                                           sharpblur_settings, watermark_settings, changeformat_settings,
                                           rename_settings, userdef_settings>;

struct manipulation
{
  manipulation_type type;
  manipulation_settings settings;

  template <typename T> T &get () { return std::get<T> (settings); }
  template <typename T> const T &get () const { return std::get<T> (settings); }
};

using manipulation_ptr = std::unique_ptr<manipulation>;
using manipulation_list = std::vector<manipulation_ptr>;

// A set held by value, as a run or a preview reads it: copying it copies every
// step with the strings, font and arguments of its settings.
using manipulation_set = std::vector<manipulation>;
manipulation_set copy_of_set (const manipulation_list &steps);
// The first step of kind in steps; nullptr when there is none.
const manipulation *find_step (const manipulation_set &steps, gint32 kind);
// True when steps hold an other-procedure step that saves.
bool holds_saving_procedure (const manipulation_set &steps);

manipulation_ptr manipulation_resize_new ();
manipulation_ptr manipulation_crop_new ();
manipulation_ptr manipulation_fliprotate_new ();
manipulation_ptr manipulation_color_new ();
manipulation_ptr manipulation_sharpblur_new ();
manipulation_ptr manipulation_watermark_new ();
manipulation_ptr manipulation_changeformat_new ();
manipulation_ptr manipulation_rename_new ();
manipulation_ptr manipulation_userdef_new ();

// A step of any kind with its defaults; nullptr for a value that is no kind.
manipulation_ptr manipulation_new (gint32 kind);

// The set, in the order its steps act on an image.
extern manipulation_list zorv_selected_manipulations;

// On any set: appends a new step with defaults (nullptr as zorv_append_manipulation
// refuses), unlinks a step, or moves it to index (false when it is not in steps
// or index is past the end); the other steps keep their order.
manipulation *append_step (manipulation_list &steps, gint32 kind);
manipulation_ptr remove_step (manipulation_list &steps, const manipulation *step);
bool move_step (manipulation_list &steps, const manipulation *step, size_t index);

// Appends a new step with defaults; nullptr when the kind is single-instance and
// already present, or when kind is no manipulation_type.
manipulation *zorv_append_manipulation (gint32 kind);
// Unlinks step (compared by identity) and hands it back; nullptr when it is not in the set.
manipulation_ptr zorv_remove_manipulation (const manipulation *step);
gboolean zorv_list_contains_manip (gint32 kind);
manipulation *zorv_list_get_manip (gint32 kind);
gboolean zorv_list_contains_savingplugin ();
const char *zorv_manip_get_string (gint32 kind);

// True for a procedure name that writes files ("-save" anywhere).
bool is_saving_procedure (const std::string &procedure);
