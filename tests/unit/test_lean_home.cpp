// Lean GIMP homes: which runs may use one, what one holds, and the call files
// through which their GIMPs are told what to run.
#include "jobs/call-file.hpp"
#include "jobs/gimp-home.hpp"
#include "jobs/job-pool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// A call with its fields set and with texts that would break a simpler format: quotes, a line
// break, an empty input and bytes beyond ASCII. The broken texts further down are cut from this
// call too, so an argument they name has to be set here. A new field of batch_call belongs here
// and in expect_same.
batch_call
every_batch_argument ()
{
  batch_call call;
  call.set_file = "/home/anna/sets/web \"klein\".zorv";
  call.output_folder = "/home/anna/out\nzwei";
  // The empty input stands between others, so a reader that skips empty values would return three
  // inputs instead of four. "/in/input" ends in the very word that is the key of an input.
  call.inputs = { "/in/a.jpg", "/in/input", "", "relative/\xc3\xa9t\xc3\xa9.png" };
  call.keep_hierarchy = call.keep_dates = call.overwrite = call.dry_run = call.gimp_codecs = true;
  call.job_index = 2;
  call.job_count = 3;
  call.report_file = "/tmp/zorv-batch-x/job2/report";
  call.datetime = "2026-12-26 07:30";
  call.queue_file = "/tmp/zorv-batch-x/queue";
  call.max_megapixels = 1000000;
  call.list_file = "/tmp/zorv-batch-x/list";
  return call;
}

// Compares field by field, with the row's name in the message. A field left out here could get
// lost between writing and reading without any test failing.
void
expect_same (const batch_call &read, const batch_call &written, const char *name)
{
  EXPECT_EQ (read.set_file, written.set_file) << name;
  EXPECT_EQ (read.output_folder, written.output_folder) << name;
  EXPECT_EQ (read.inputs, written.inputs) << name;
  EXPECT_EQ (read.keep_hierarchy, written.keep_hierarchy) << name;
  EXPECT_EQ (read.keep_dates, written.keep_dates) << name;
  EXPECT_EQ (read.overwrite, written.overwrite) << name;
  EXPECT_EQ (read.job_index, written.job_index) << name;
  EXPECT_EQ (read.job_count, written.job_count) << name;
  EXPECT_EQ (read.dry_run, written.dry_run) << name;
  EXPECT_EQ (read.report_file, written.report_file) << name;
  EXPECT_EQ (read.datetime, written.datetime) << name;
  EXPECT_EQ (read.queue_file, written.queue_file) << name;
  EXPECT_EQ (read.max_megapixels, written.max_megapixels) << name;
  EXPECT_EQ (read.list_file, written.list_file) << name;
  EXPECT_EQ (read.gimp_codecs, written.gimp_codecs) << name;
}

TEST (CallFile, EveryArgumentComesThroughWhole)
{
  const struct
  {
    const char *name;
    batch_call call;
  } cases[] = { { "defaults", batch_call {} }, { "every argument set, texts odd", every_batch_argument () } };
  for (const auto &c : cases)
    {
      // A round trip: the text is written from the call and read back, so the two functions are
      // held to each other and not to a fixed text.
      const auto read = parse_call_file (call_file_text (c.call));
      // The check has to end the test on failure: reading an empty optional is undefined, and
      // std::get throws when the other kind of call is held.
      ASSERT_TRUE (read && std::holds_alternative<batch_call> (*read)) << c.name;
      expect_same (std::get<batch_call> (*read), c.call, c.name);
    }

  // The two numbers differ, so a reader that swapped job_index and first_batch would be caught.
  const serve_call serve { "/tmp/zorv-batch-y", 4, 17 };
  const auto read = parse_call_file (call_file_text (serve));
  ASSERT_TRUE (read && std::holds_alternative<serve_call> (*read));
  EXPECT_EQ (std::get<serve_call> (*read).work_folder, serve.work_folder);
  EXPECT_EQ (std::get<serve_call> (*read).job_index, 4);
  EXPECT_EQ (std::get<serve_call> (*read).first_batch, 17);
}

// text with the value of key (its first item of that name) replaced.
std::string
with_value (const std::string &text, const std::string &key, const std::string &value)
{
  // The s suffix matters: a plain "\0" would become an empty string. With a NUL on both sides only
  // a whole item matches, not a part of a longer one. The key has to be in the text, since the
  // result of find isn't checked.
  const size_t at = text.find ("\0"s + key + "\0"s);
  // Past the NUL before the key, the key, and the NUL after it: for "dry-run", with 7 letters, the
  // value starts 9 characters after at.
  const size_t start = at + key.size () + 2;
  return text.substr (0, start) + value + text.substr (text.find ('\0', start));
}

// text without the item pair of key.
std::string
without (const std::string &text, const std::string &key)
{
  // The 1 steps over the NUL in front of the key. That NUL ends the item before and has to stay,
  // or two items would run together.
  const size_t at = text.find ("\0"s + key + "\0"s) + 1;
  const size_t value_end = text.find ('\0', at + key.size () + 1);
  // The cut runs through the NUL that ends the value, so key and value go as a pair and the items
  // after them keep their places.
  return text.substr (0, at) + text.substr (value_end + 1);
}

TEST (CallFile, AnythingElseIsNoCall)
{
  // Two well-formed texts from which most rows are made by one change each, so that a refusal
  // points at that change.
  const std::string batch = call_file_text (every_batch_argument ());
  const std::string serve = call_file_text (serve_call { "/tmp/w", 0, 1 });
  // The mark has 9 letters and its NUL is at 9, so a search from 10 finds the end of the
  // procedure's name. Literals such as "dry-run\0" "1\0" are written in two pieces because \01 in
  // one piece would be read as a single octal character. The number of twelve digits is only 1 in
  // value: it is refused for its length, not its size.
  const struct
  {
    const char *name;
    std::string text;
  } cases[] = {
    { "empty", "" },
    { "another mark", "zorv-cal" + batch.substr (batch.find ('\0')) },
    { "another procedure", "zorv-call\0plug-in-zorv-batch2"s + batch.substr (batch.find ('\0', 10)) },
    { "the mark only", "zorv-call\0"s },
    { "not ended by a NUL", batch.substr (0, batch.size () - 1) },
    { "a value missing at the end", batch + "input\0"s },
    { "an argument missing", without (batch, "queue-file") },
    { "a number missing", without (serve, "first-batch") },
    { "an argument twice", batch + "dry-run\0" "1\0"s },
    { "an unknown argument", batch + "resident\0" "1\0"s },
    { "an input in a serving call", serve + "input\0/in/a.jpg\0"s },
    { "a flag of 2", with_value (batch, "keep-dates", "2") },
    { "a flag of true", with_value (batch, "overwrite", "true") },
    { "an empty flag", with_value (batch, "dry-run", "") },
    { "a negative number", with_value (batch, "job-index", "-1") },
    { "a number with a sign", with_value (batch, "job-count", "+3") },
    { "a number with a space", with_value (batch, "job-count", "3 ") },
    { "a number over 2^31 - 1", with_value (batch, "max-megapixels", "2147483648") },
    { "a number of many digits", with_value (serve, "job-index", "000000000001") },
    { "a hexadecimal number", with_value (serve, "first-batch", "0x10") },
  };
  for (const auto &c : cases)
    EXPECT_FALSE (parse_call_file (c.text)) << c.name;
  // The largest value a signed 32-bit number holds passes, one less than the refused 2147483648.
  // It also shows that with_value leaves a readable text, so the refusals above come from the
  // values put in.
  EXPECT_TRUE (parse_call_file (with_value (batch, "max-megapixels", "2147483647")));
}

manipulation_set
set_of (const std::vector<gint32> &kinds)
{
  // Steps are first appended to a list, as a user's would be, then copied into the form that a run
  // reads. append_step refuses a second step of a one-of-a-kind type and its result isn't looked
  // at here, so such a kind should be named once.
  manipulation_list steps;
  for (gint32 kind : kinds)
    append_step (steps, kind);
  return copy_of_set (steps);
}

TEST (LeanHome, RunsThatMayUseOne)
{
  // One reason is enough for a full home: a single step of the other-procedure kind, or a single
  // input outside the scan's formats, as the raw photo beside a.jpg shows. The extension's case
  // doesn't count (b.PNG). An empty list of inputs gives no reason, so a watch starts lean.
  const struct
  {
    const char *name;
    std::vector<gint32> steps;
    std::vector<std::string> inputs;
    bool full;
  } cases[] = {
    { "the scan's images", { MANIP_RESIZE, MANIP_SHARPBLUR, MANIP_CHANGEFORMAT },
      { "/in/a.jpg", "/in/b.PNG", "/in/c.tiff", "/in/d.gif", "/in/e.xcf", "/in/f.heic", "/in/g.jxl", "/in/h.svg" },
      false },
    { "a watermark and a rename", { MANIP_WATERMARK, MANIP_RENAME }, { "/in/a.webp" }, false },
    { "no inputs yet (a watch)", { MANIP_COLOR }, {}, false },
    { "an other-procedure step", { MANIP_RESIZE, MANIP_USERDEF }, { "/in/a.jpg" }, true },
    { "a raw photo by its name", { MANIP_RESIZE }, { "/in/a.jpg", "/in/IMG_0001.CR2" }, true },
    { "a file of no extension", { MANIP_RESIZE }, { "/in/scan" }, true },
    { "a format the scan leaves", { MANIP_RESIZE }, { "/in/old.pcx" }, true },
  };
  for (const auto &c : cases)
    {
      EXPECT_EQ (needs_full_home (set_of (c.steps), c.inputs), c.full) << c.name;
      // The same answer has to come out of needs_of_set, or a run's needs would disagree with the
      // plain question.
      EXPECT_EQ (needs_of_set (set_of (c.steps), c.inputs).full_home, c.full) << c.name;
    }
}

TEST (LeanHome, HoldsTheFilePluginsAndTheCoresGeglModules)
{
  // The "file-" at the start of a name doesn't decide: file-darktable and file-rawtherapee begin
  // with it too and stay out, while file-raw-placeholder is taken.
  const struct
  {
    const char *name;
    bool taken;
  } plug_ins[] = {
    { "file-jpeg", true },       { "file-png", true },        { "file-tiff", true },  { "file-gif-load", true },
    { "file-heif", true },       { "file-raw-placeholder", true }, { "script-fu", false }, { "sharpen", false },
    { "file-darktable", false }, { "file-rawtherapee", false }, { "python-eval", false },
  };
  for (const auto &c : plug_ins)
    EXPECT_EQ (lean_home_takes_plug_in (c.name), c.taken) << c.name;

  // GIMP refuses to start without an operation it needs (npd's, say); the
  // variants for newer processors are what GEGL picks on this machine.
  const struct
  {
    // The modules left out are readers and writers of files and video. The ending of the name
    // isn't the whole rule: v4l.so has neither -load nor -save and is still left out. A processor
    // variant such as gegl-common-x86_64-v3.so goes with its plain module.
    const char *name;
    bool taken;
  } modules[] = {
    { "gegl-common.so", true },   { "gegl-common-x86_64-v3.so", true }, { "gegl-core.so", true },
    { "npd.so", true },           { "text.so", true },                  { "lcms-from-profile.so", true },
    { "ff-load.so", false },      { "ff-save.so", false },              { "v4l.so", false },
    { "png-load.so", false },     { "jpg-save.so", false },             { "exr-load.so", false },
    { "pixbuf-save.so", false },  { "npy-save.so", false },
  };
  for (const auto &c : modules)
    EXPECT_EQ (lean_home_takes_gegl_module (c.name), c.taken) << c.name;
}

} // namespace
