#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Quellmark::Testing {

// One case of the public JSON parsing suite: a y_ text every reader must accept, or an n_ text
// every reader must refuse, wherever it stands.
struct JsonConformanceCase {
  std::string name;
  bool valid;
  std::string text;
};

// The suite's y_ and n_ cases in name order; none when the suite is not beside the project.
inline std::vector<JsonConformanceCase> JsonConformanceCases() {
  std::filesystem::path root = std::filesystem::path(QUELLMARK_CONFORMANCE_DIR) / "JSONTestSuite";
  if (std::filesystem::is_directory(root / "test_parsing")) root /= "test_parsing";
  std::vector<JsonConformanceCase> cases;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("y_") && !name.starts_with("n_")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cases.push_back({name, name.starts_with("y_"), std::move(text)});
  }
  std::sort(cases.begin(), cases.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return cases;
}

}  // namespace Quellmark::Testing
