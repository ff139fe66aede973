// Steps that run another GIMP procedure on the image.
#include "engine/internal.hpp"
#include "engine/operations.hpp"
#include "model/catalogue.hpp"
#include "model/setfile.hpp"
#include "util/strings.hpp"

#include <cstdio>

// The step keeps its stored values: the run-time ones go into a copy.
gboolean
apply_userdef (const userdef_settings &settings, image_output &out)
{
  if (!settings.procedure || !can_operate (out))
    return FALSE;
  const std::string procedure = canonical_procedure_name (*settings.procedure);
  // A set file's steps were checked when it was read, but a step may come from
  // anywhere: the same check again, with the stored arguments' types.
  if (const auto rejection = userdef_rejection (procedure, static_cast<gint64> (settings.params.size ()),
                                                gimp_procedure_checks (), &settings.params))
    {
      step_skipped (out, procedure + " skipped: " + *rejection);
      return FALSE;
    }

  // The same test as the pipeline's, which decides when the step runs.
  const bool saving = is_saving_procedure (*settings.procedure);
  const gint32 merged = gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  if (merged == -1)
    {
      step_skipped (out, procedure + " skipped: the image has no visible layer");
      return FALSE;
    }
  gchar_ptr output_uri (saving ? g_filename_to_uri (out.output_path.c_str (), nullptr, nullptr) : nullptr);
  gimp_param_array params = settings.params;
  for (size_t i = 0; i < params.size (); i++)
    switch (params[i].type)
      {
      case GIMP_PDB_ITEM: params[i].data.d_item = merged; break;
      case GIMP_PDB_DRAWABLE: params[i].data.d_drawable = merged; break;
      case GIMP_PDB_IMAGE: params[i].data.d_image = out.image_id; break;
      case GIMP_PDB_INT32:
        // Only the first argument can be the run mode: no look-up for the others.
        if (out.unattended && i == 0
            && is_run_mode_argument (static_cast<int> (i),
                                     pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i))))
          params[i].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
        break;
      case GIMP_PDB_STRING:
        if (saving)
          switch (saving_output_form (procedure, static_cast<int> (i)))
            {
            case OUTPUT_PATH: params.set_string (i, out.output_path.c_str ()); break;
            case OUTPUT_NAME: params.set_string (i, out.output_name.c_str ()); break;
            case OUTPUT_URI: params.set_string (i, output_uri ? output_uri.get () : ""); break;
            case OUTPUT_NONE: break;
            }
        break;
      default: break;
      }

  gint count = 0;
  GimpParam *values = gimp_run_procedure2 (procedure.c_str (), &count, static_cast<gint> (params.size ()),
                                           params.data ());
  const bool succeeded = count > 0 && values[0].data.d_status == GIMP_PDB_SUCCESS;
  gimp_destroy_params (values, count);

  // The procedure may have deleted the image, or added layers to it.
  if (!gimp_image_is_valid (out.image_id))
    {
      out.drawables.clear ();
      return FALSE;
    }
  gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  image_output_refresh_drawables (out);
  return succeeded;
}
