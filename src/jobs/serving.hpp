// GIMPs that serve batch after batch: the files of each batch in the run's
// private work folder, the request that starts one (every choice of the run, its
// limit), written by the front end and read by the plug-in's serving procedure,
// and whether GIMPs started for one run can serve another.
#pragma once

#include "jobs/job-pool.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Seconds GIMPs that have served a batch wait for the next before their front
// end ends them; they end themselves after serving_idle_limit (a little more) of
// waiting, in case their front end no longer can.
constexpr int serving_idle_seconds = 300;
constexpr int serving_idle_limit = serving_idle_seconds + 60;

// The files of batch number (from 1) in the work folder: every path comes from
// the folder and the numbers, never from a request, so a request cannot make a
// GIMP read anything else.
std::string served_batch_folder (const std::string &work, int number);
std::string served_request_path (const std::string &work, int number);
std::string served_set_path (const std::string &work, int number);
std::string served_list_path (const std::string &work, int number);
std::string served_queue_path (const std::string &work, int number);
std::string served_report_path (const std::string &work, int number, int job_index);

// What one batch does with its files: the run's choices and the pixel limit of a
// loaded image (0: none). The list, the queue and the set are the batch's files.
struct served_batch : batch_choices
{
  uint64_t max_megapixels = 0;
};

// A request as the items of a list file (write_queue_list): a batch, or the end
// of serving (none).
std::vector<std::string> serve_request_items (const std::optional<served_batch> &batch);
// What items ask: a batch, or none for the end of serving. Nothing (and the
// serving ends) when they are no request: unknown keys, a value that is no
// number or no 0 or 1, a share outside its count.
struct serve_request
{
  std::optional<served_batch> batch;
};
std::optional<serve_request> parse_serve_request (const std::vector<std::string> &items);

// What GIMPs were started with, as the next run would start them.
struct serving_shape
{
  int jobs = 1;
  bool fonts = false;
  bool display = false;
  // The most pixels an input declared, which their tile caches were sized to (0: not known).
  uint64_t largest_pixels = 0;
  // GIMP's full home, with Script-Fu and every plug-in, rather than a lean one.
  bool full_home = true;
};

// Whether GIMPs of shape have can serve a run that would start GIMPs of shape
// want: as many GIMPs at least, the fonts, a display and the full home when it
// needs them, and tile caches sized for inputs as large.
bool can_serve (const serving_shape &have, const serving_shape &want);
