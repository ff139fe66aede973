// What a GIMP procedure argument's type, name and free-text description say
// about the widget that edits it: named choices, numeric bounds, decimals.
#pragma once

#include "model/catalogue.hpp"

#include <libgimp/gimp.h>

#include <optional>
#include <string>
#include <vector>

// The widget an argument gets; the first three kinds have none, because the
// step's run supplies them.
enum class argument_widget
{
  run_mode,     // always non-interactive
  output_name,  // a saving procedure's output file, as the run names it
  run_time,     // images, drawables, items, and types without an editor
  toggle,
  choice,
  int32_spin,
  int16_spin,
  int8_spin,
  float_spin,
  font,
  text,
  color,
};

// The widget of the argument at index, as GIMP defines it; output is what the run
// puts into it when its procedure saves (saving_output_form). The run mode and a
// saver's output names are those the run fills in.
argument_widget argument_widget_for (int index, const pdb_param_info &arg, output_form output);

struct argument_choice
{
  std::string label;
  gint32 value;
};

// Every "NAME (number)" of the description, in the order found; empty when it
// lists none.
std::vector<argument_choice> read_argument_choices (const std::string &description);

struct number_range
{
  double lower;
  double upper;
};

// The bounds the description states ("0 <= amount <= 100", "count > 0"), a
// strict bound moved inward by one step (1 for INT32, 0.1 for FLOAT); nullopt
// when it states none. type is GIMP_PDB_INT32 or GIMP_PDB_FLOAT.
std::optional<number_range> read_argument_range (GimpPDBArgType type, const std::string &description);

// The range of an INT32 or FLOAT spin button: the stated bounds, or else 0 to
// 100 for an opacity or percentage FLOAT, or else the type's whole range.
number_range argument_spin_range (GimpPDBArgType type, const std::string &name, const std::string &description);

// Decimals a FLOAT spin button shows: at least one, enough to show value and
// the finite bounds exactly, and enough for twenty steps between finite bounds
// (a range of 0 to 1 gets two). At most six.
int float_spin_digits (double value, const number_range &range);
