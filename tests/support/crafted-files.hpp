// Files made to cost a reader time or memory: what the checks must judge
// quickly, without reading them through.
#pragma once

#include <cstdint>
#include <string>

// A little-endian TIFF of 4096 directories of 65,535 entries each, in about
// 800 KB: the directories overlap, each naming the next just past its last
// entry. Read entry by entry it is 3 GB of entries.
inline std::string
crafted_tiff ()
{
  constexpr uint32_t directories = 4096, entries = 65535, stride = 4;
  const uint32_t span = 2 + entries * 12;
  std::string file (8 + directories * stride + span + 4, '\0');
  const auto put = [&file] (size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; i++)
      file[at + static_cast<size_t> (i)] = static_cast<char> ((value >> (8 * i)) & 0xff);
  };
  file[0] = file[1] = 'I';
  put (2, 42, 2);
  put (4, 8, 4);
  for (uint32_t i = 0; i < directories; i++)
    {
      const uint32_t directory = 8 + i * stride;
      put (directory, entries, 2);
      put (directory + span, i + 1 < directories ? directory + stride : 0, 4);
    }
  return file;
}
