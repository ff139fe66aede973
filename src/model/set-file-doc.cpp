#include "model/set-file-doc.hpp"

#include "model/settings-fields.hpp"

namespace {

const char shape_text[] = R"(# Set files

<!-- Made by the build from src/model/settings-fields.cpp (target update-set-file-doc); do not edit. -->

A set file (`*.zorv`) holds one manipulation set: its steps in the order they act on each image. The
window saves and loads them; `zorv-batch SET ...` runs one, and `zorv-batch --check SET...` reads sets
without running them and says what it found. The `samples/` folder holds sets for common jobs.

## Shape

A set file is a GLib key file in UTF-8:

```
#ZORV 1.18
#MANIPULATION SET DEFINITION

[RESIZE]
resize_mode=1
new_w_px=1280
new_h_px=1280
stretch_mode=1

[CHANGEFORMAT]
format=3
quality=85
```

- Lines starting with `#` are comments. Zorv writes the two above and never reads them: no version is checked.
- One group per step, `[NAME]` followed by `key=value` lines. The group order is the step order. Every
  kind but the other-procedure step may appear once; other-procedure steps are the groups `[USERDEF0]`,
  `[USERDEF1]` and so on, numbered from 0 in set order.
- Texts are written in GLib's escaped form: `\n` a new line, `\t` a tab, `\\` a backslash, `\s` a leading
  space.
- Numbers use a decimal point whatever the language of the system. Booleans are `true` or `false`
  (`1` and `0` are read too). Colours are `#` and 12 hexadecimal digits, four per component (`#ffff00000000`
  is red); shorter `#rgb` forms and colour names (`red`, `white`) are read too.
- A relative path (the watermark's `image_file`, the colour step's `curve_file`) is taken from the folder
  of the set file, so that a set travels with its files; Zorv writes a file that lies under the set's folder
  as a path relative to it. A file found only from the folder Zorv was started in is still used, with a
  warning.

## How a set is read

- A key that is absent keeps its default (the tables below).
- A value of the wrong type or outside its range refuses the whole set: nothing of it is used, and the
  message names the line, the group, the key, the value and what is allowed, for example
  `line 3: [CHANGEFORMAT] quality=500 is outside 0 to 100`. A `zorv-batch` run with a refused set creates
  nothing and ends with status 2.
- An unknown group or key is a warning with the nearest known name, and is ignored:
  `line 4: qualty: unknown key of [CHANGEFORMAT]; did you mean quality?`.
- A key whose value differs from its default while the key that chooses the mode does not use it is a
  warning: `line 2: [RESIZE] new_w_px is used only with resize_mode=1 or 2`.
- In `[CHANGEFORMAT]`, the keys of a format count only after `format`, and start from that format's
  defaults; the keys of another format are a warning.
- Zorv writes every key of a step, with texts that hold nothing left out, so a set it wrote reads back the
  same.
)";

const char userdef_text[] = R"(
## USERDEF0, USERDEF1, ...: other GIMP procedures

| key | type | meaning |
|---|---|---|
| `procedure` | text | the GIMP procedure to run, such as `plug-in-unsharp-mask` (`_` may stand for `-`) |
| `num_params` | whole number | the number of its arguments, run mode, image and drawable included |
| `PARAM0`, `PARAM1`, ... | by the argument's type | each argument in GIMP's order: a whole number, a number, a text or a colour; `NOT_USED` for the run mode's image and drawable, which Zorv fills in |

The procedure must be one Zorv offers (the other-procedure editor lists them) and take exactly `num_params`
arguments of the types GIMP gives; procedures that run code, wait for a person or reach outside the image are
never run. These checks need GIMP: a run makes them, and drops a group that fails them with a warning;
`zorv-batch --check` starts a GIMP for them when one can run, and says so when none can.
)";

std::string
type_text (const setting_declaration &setting)
{
  switch (setting.type)
    {
    case setting_type::integer: return setting.choices.empty () ? "whole number" : "choice";
    case setting_type::whole_number: return "number, kept whole";
    case setting_type::number: return "number";
    case setting_type::boolean: return "boolean";
    case setting_type::text: return "text";
    case setting_type::color: return "colour";
    case setting_type::font: return "font";
    }
  return "";
}

std::string
allowed_text (const setting_declaration &setting)
{
  switch (setting.type)
    {
    case setting_type::integer:
    case setting_type::whole_number:
    case setting_type::number: return allowed_values_text (setting);
    case setting_type::boolean: return "true, false";
    case setting_type::font: return "a font description, family then style then size";
    default: return "";
    }
}

std::string
condition_text (const setting_group &group, const setting_declaration &setting)
{
  const setting_condition &when = setting.used_when;
  if (!when.key)
    return "";
  const setting_declaration *mode = nullptr;
  for (const setting_declaration &other : group.settings)
    if (std::string (other.key) == when.key)
      mode = &other;
  std::string text = std::string (" Used only with `") + when.key + "=";
  for (size_t i = 0; i < when.values.size (); i++)
    {
      if (i > 0)
        text += i + 1 == when.values.size () ? "` or `" : "`, `";
      text += mode && mode->type == setting_type::boolean ? (when.values[i] ? "true" : "false")
                                                          : std::to_string (when.values[i]);
    }
  return text + "`.";
}

// Table cells hold no "|".
std::string
cell (std::string text)
{
  for (size_t at = text.find ('|'); at != std::string::npos; at = text.find ('|', at + 2))
    text.replace (at, 1, "\\|");
  return text;
}

} // namespace

std::string
set_file_documentation ()
{
  std::string doc = shape_text;
  doc += "\n## Groups and keys\n\nThe keys of each group, in the order Zorv writes them.\n";
  for (const setting_group &group : setting_groups ())
    {
      doc += "\n### " + group.name + "\n\n";
      if (group.format >= 0)
        doc += "The keys that follow `format=" + std::to_string (group.format) + "` in `[CHANGEFORMAT]`.\n\n";
      else if (group.kind == MANIP_CHANGEFORMAT)
        doc += "The output format and its settings; BMP, ICO and JPEG XL have none.\n\n";
      doc += "| key | type | allowed | default | meaning |\n|---|---|---|---|---|\n";
      for (size_t i = 0; i < group.settings.size (); i++)
        {
          const setting_declaration &setting = group.settings[i];
          const std::optional<std::string> &fallback = group.defaults[i];
          const std::string default_text = !fallback ? "none" : fallback->empty () ? "empty" : "`" + *fallback + "`";
          doc += "| `" + std::string (setting.key) + "` | " + type_text (setting) + " | " + cell (allowed_text (setting))
                 + " | " + cell (default_text) + " | " + cell (setting.description) + "."
                 + condition_text (group, setting) + " |\n";
        }
    }
  doc += userdef_text;
  return doc;
}
