// The pixel conversions GIMPs chose, kept with the home template they came from.
#include "jobs/conversion-cache.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const std::string header = "#BABL_0_1_98 BABL_PATH_LENGTH=3 BABL_TOLERANCE=0.000005\n";
const std::string other_babl = "#BABL_0_1_106 BABL_PATH_LENGTH=3 BABL_TOLERANCE=0.000005\n";

// An entry as babl writes it: the two formats, the costs, the steps.
std::string
entry (const std::string &from, const std::string &to, const std::string &pixels, const std::string &steps)
{
  std::string text = from + "\n" + to + "\n\tpixels=" + pixels + " cost=71 error=0.0000000963\n";
  std::istringstream names (steps);
  for (std::string step; std::getline (names, step, ',');)
    text += "\t/usr/lib/babl-0.1/ext.so 0: " + step + "\n";
  return text + "----\n";
}

const std::string u8_to_float = entry ("R'G'B' u8", "RaGaBaA float", "16530489", "R'G'B' u8 to RaGaBaA float");
const std::string u8_to_float_kept = entry ("R'G'B' u8", "RaGaBaA float", "100", "R'G'B' u8 to RaGaBaA float");
const std::string u8_to_float_other
  = entry ("R'G'B' u8", "RaGaBaA float", "12", "R'G'B' u8 to RGBA float,RGBA float to RaGaBaA float");
const std::string float_to_u8 = entry ("RaGaBaA float", "R'G'B' u8", "921600",
                                       "RaGaBaA float to RGBA float,RGBA float to R'G'B'A float");
const std::string float_to_u8_kept = entry ("RaGaBaA float", "R'G'B' u8", "100",
                                            "RaGaBaA float to RGBA float,RGBA float to R'G'B'A float");
const std::string no_path = "CIE Lab double\nR'G'B' double\n\tpixels=0 error=0.0000000000 [reference]\n----\n";
const std::string no_path_kept = "CIE Lab double\nR'G'B' double\n\tpixels=100 error=0.0000000000 [reference]\n----\n";

// What the kept file becomes: the template's paths stay whatever a GIMP found
// later, those it lacked are added, and babl reads every entry back (no
// repeat, which ends its reading; no count it drops an entry for or builds a
// 256 MB table at first use for).
TEST (ConversionCache, KeepsTheTemplatesPathsAndAddsTheMissingOnes)
{
  const struct
  {
    const char *name;
    std::string kept;
    std::vector<std::string> found;
    std::string merged;
  } cases[] = {
    { "a conversion found is added", header + no_path, { header + no_path + u8_to_float },
      header + no_path_kept + u8_to_float_kept },
    { "the template's path stays", header + u8_to_float_other, { header + u8_to_float + float_to_u8 },
      header + entry ("R'G'B' u8", "RaGaBaA float", "100", "R'G'B' u8 to RGBA float,RGBA float to RaGaBaA float")
        + float_to_u8_kept },
    { "two GIMPs' finds are one entry", header, { header + u8_to_float, header + u8_to_float_other + float_to_u8 },
      header + u8_to_float_kept + float_to_u8_kept },
    { "nothing found: the template's file is normalised", header + u8_to_float + u8_to_float_other, {},
      header + u8_to_float_kept },
    { "no template file yet", "", { header + float_to_u8 }, header + float_to_u8_kept },
    { "the template of another babl is replaced", other_babl + u8_to_float_other, { header + float_to_u8 },
      header + float_to_u8_kept },
    { "a find of another babl is left out", header + no_path, { other_babl + u8_to_float, header + float_to_u8 },
      header + no_path_kept + float_to_u8_kept },
    { "malformed entries are dropped",
      header + "R'G'B' u8\n----\n" + "A\nB\n\tcost=3\n\tstep=x\n----\n" + "\tlost\nB\n\tpixels=1\n----\n"
        + "\r\n" + float_to_u8 + "Y u8\nY float\n\tpixels=3 cost=1\n",
      {}, header + float_to_u8_kept },
    { "no cache on either side", "", { "", "not a cache\n" }, "" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (merged_conversion_cache (c.kept, c.found), c.merged) << c.name;
}

} // namespace
