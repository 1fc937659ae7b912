// SPDX-License-Identifier: MIT
// Writes small pictures in every format and many of their variants into the
// folder named by its one argument: a starting corpus for the fuzz targets,
// made with the same encoders as the test fixtures.
#include <cstdio>
#include <filesystem>

#include "sample_files.hpp"

using namespace veskador::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::vector<sample_file> files = sample_files();
  for (const sample_file& file : files) write_file(folder / file.name, file.data);
  std::printf("%zu seeds in %s\n", files.size(), folder.c_str());
  return 0;
}
