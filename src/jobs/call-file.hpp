// The call file of a GIMP in a lean home, which has no Script-Fu to read a
// batch command: the arguments of its plug-in-zorv-batch3 or plug-in-zorv-serve
// call, written by the GIMPs' pool into the job's folder and run by the
// plug-in's batch interpreter, which GIMP hands the file's path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// plug-in-zorv-batch3's arguments after the run mode, by their names there.
struct batch_call
{
  std::string set_file;
  std::string output_folder;
  std::vector<std::string> inputs;
  bool keep_hierarchy = false;
  bool keep_dates = false;
  bool overwrite = false;
  int32_t job_index = 0;
  int32_t job_count = 1;
  bool dry_run = false;
  std::string report_file;
  std::string datetime;
  std::string queue_file;
  int32_t max_megapixels = 0;
  std::string list_file;
  bool gimp_codecs = false;
};

// plug-in-zorv-serve's arguments after the run mode.
struct serve_call
{
  std::string work_folder;
  int32_t job_index = 0;
  int32_t first_batch = 1;
};

using gimp_call = std::variant<batch_call, serve_call>;

// The call as the file's text: a mark, the procedure's name, then each argument
// as its name and its value, every item ended by a NUL (no path holds one);
// flags are 0 or 1, numbers decimal, and each input is an "input" item of its own,
// in list order.
std::string call_file_text (const gimp_call &call);
// The call of a file's text; nothing when it is not exactly one: another mark or
// procedure, a text not ended by a NUL, an argument missing, unknown or given
// twice, a flag other than 0 or 1, a number with anything but digits or over
// 2^31 - 1.
std::optional<gimp_call> parse_call_file (const std::string &text);

// The plug-in's batch interpreter (GIMP's --batch-interpreter): its string
// argument is the path of a call file, whose call it runs before it quits GIMP.
constexpr char batch_interpreter_procedure[] = "plug-in-zorv-interpreter";
