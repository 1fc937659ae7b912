// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
#pragma once

#include <filesystem>

namespace veskador::testing {

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace veskador::testing
