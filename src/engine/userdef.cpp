// Steps that run another GIMP procedure on the image.
#include "engine/internal.hpp"
#include "engine/operations.hpp"
#include "model/catalogue.hpp"
#include "model/setfile.hpp"
#include "util/strings.hpp"

#include <cstdio>

// Why the stored arguments cannot be handed to the procedure; nullopt when they
// can. A set file's values are checked when it is read, but a step may come from
// anywhere, and a wrong array type would send GIMP a pointer to nothing.
static std::optional<std::string>
userdef_mismatch (const std::string &procedure, const gimp_param_array &params)
{
  if (params.empty ())
    return std::string ("the step holds no arguments");
  for (size_t i = 0; i < params.size (); i++)
    {
      const GimpPDBArgType type = pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i)).type;
      if (type == GIMP_PDB_END && i == 0)
        return std::string ("GIMP has no such procedure");
      if (type == GIMP_PDB_END)
        return "it takes " + std::to_string (i) + " arguments, the step holds " + std::to_string (params.size ());
      if (type != params[i].type || !pdb_arg_type_is_accepted (type))
        return "argument " + std::to_string (i) + " is of type " + std::to_string (type) + ", the step holds type "
               + std::to_string (params[i].type);
    }
  if (pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (params.size ())).type != GIMP_PDB_END)
    return "it takes more than the " + std::to_string (params.size ()) + " arguments of the step";
  return std::nullopt;
}

// The step keeps its stored values: the run-time ones go into a copy.
gboolean
apply_userdef (const userdef_settings &settings, image_output &out)
{
  if (!settings.procedure || !can_operate (out))
    return FALSE;
  const std::string procedure = canonical_procedure_name (*settings.procedure);
  if (const auto mismatch = userdef_mismatch (procedure, settings.params))
    {
      std::printf ("%s skipped: %s\n", procedure.c_str (), mismatch->c_str ());
      return FALSE;
    }

  // The same test as the pipeline's, which decides when the step runs.
  const bool saving = is_saving_procedure (*settings.procedure);
  std::optional<std::string> refusal = procedure_danger (procedure, pdb_proc_get_param_info);
  if (!refusal && saving)
    refusal = saving_output_problem (procedure, pdb_proc_get_param_info);
  if (refusal)
    {
      std::printf ("%s skipped: %s\n", procedure.c_str (), refusal->c_str ());
      return FALSE;
    }
  const gint32 merged = gimp_image_merge_visible_layers (out.image_id, GIMP_CLIP_TO_IMAGE);
  if (merged == -1)
    {
      std::printf ("%s skipped: the image has no visible layer\n", procedure.c_str ());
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
        if (out.unattended
            && is_run_mode_argument (static_cast<int> (i),
                                     pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i))))
          params[i].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
        break;
      case GIMP_PDB_STRING:
        if (saving)
          switch (saving_output_form (pdb_proc_get_param_info (procedure.c_str (), static_cast<int> (i))))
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
