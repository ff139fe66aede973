// The reference of set files (docs/set-file.md), made from the setting
// declarations so that it says what the reader does.
#pragma once

#include <string>

std::string set_file_documentation ();
