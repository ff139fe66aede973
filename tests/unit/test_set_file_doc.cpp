// docs/set-file.md is the one the declarations make, and what it says holds
// for the reader.
#include "model/set-file-doc.hpp"
#include "model/setfile.hpp"
#include "model/settings-fields.hpp"
#include "fake-gimp.hpp"

#include <gtest/gtest.h>

namespace {

TEST (SetFileDoc, CheckedInCopyIsUpToDate)
{
  gchar *contents = nullptr;
  ASSERT_TRUE (g_file_get_contents (ZORV_SOURCE_DIR "/docs/set-file.md", &contents, nullptr, nullptr));
  const std::string checked_in = contents;
  g_free (contents);
  EXPECT_TRUE (checked_in == set_file_documentation ())
    << "docs/set-file.md is out of date: cmake --build build --target update-set-file-doc";
}

// Each key with its documented default, and with each end of its range, is
// read without a word; one step beyond an end refuses the set.
TEST (SetFileDoc, DocumentedValuesAreWhatTheReaderTakes)
{
  for (const setting_group &group : setting_groups ())
    for (size_t i = 0; i < group.settings.size (); i++)
      {
        const setting_declaration &setting = group.settings[i];
        const std::string head
          = group.format >= 0 ? "[CHANGEFORMAT]\nformat=" + std::to_string (group.format) + "\n"
                              : "[" + std::string (group_name (group.kind)) + "]\n";
        std::vector<std::pair<std::string, bool>> values;
        if (group.defaults[i])
          values.push_back ({ *group.defaults[i], true });
        const bool numeric = setting.type == setting_type::integer || setting.type == setting_type::number
                             || setting.type == setting_type::whole_number;
        if (numeric)
          {
            values.push_back ({ number_text (setting.lower), true });
            values.push_back ({ number_text (setting.upper), true });
            values.push_back ({ number_text (setting.lower - 1), false });
            values.push_back ({ number_text (setting.upper + 1), false });
          }
        for (const auto &[value, taken] : values)
          {
            const std::string text = head + setting.key + "=" + value + "\n";
            manipulation_list steps;
            set_read_report report;
            EXPECT_EQ (zorv_parse_set (text, steps, fake_gimp ().checks (), &report), taken) << text;
            EXPECT_EQ (report.refusal.empty (), taken) << text << report.refusal;
            // A key its mode ignores may warn when its value is no default.
            if (!setting.used_when.key)
              {
                EXPECT_EQ (report.warnings, std::vector<std::string> ()) << text;
              }
          }
      }
}

} // namespace
