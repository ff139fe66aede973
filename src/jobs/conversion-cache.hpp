// The pixel conversions a run's GIMPs use, kept with their home template.
//
// babl chooses the path of each conversion between two pixel formats by timing
// candidate paths, in every process that finds none in its cache file; two
// GIMPs may then choose differently and give a pixel one level apart. A GIMP
// writes the paths it used to its home's cache at its end: those its template
// lacks are added to the template, so every later GIMP started from it uses the
// same ones, and times none of them again.
#pragma once

#include <string>
#include <vector>

// The text of babl's cache file holding kept's conversions and those of found
// (cache files GIMPs wrote) that kept lacks; kept's path of a conversion stays.
// Every file is of kept's babl if a found one is, else of the first found one's;
// those of another are left out. Malformed entries and repeats are dropped;
// every entry's pixel count is set to one babl never drops an entry for nor
// builds a lookup table for. Empty when neither holds a cache.
std::string merged_conversion_cache (const std::string &kept, const std::vector<std::string> &found);

// babl's cache file in the GIMP home below root.
std::string conversion_cache_path (const std::string &root);

// Adds to the cache of the home template at template_root the conversions that
// the GIMPs of the homes at job_roots wrote, under a lock, replacing the file
// whole only when that changes it; with no job roots, brings the template's
// own file to the merged form.
void keep_found_conversions (const std::string &template_root, const std::vector<std::string> &job_roots = {});
