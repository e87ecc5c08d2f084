#include "tests/support/incmigrate.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/digest.h"
#include "program/names.h"

namespace {

// On Windows a path's UTF-8 form, elsewhere its bytes.
std::string utf8_of(const fs::path& path) {
  return path.generic_u8string();
}

}  // namespace

Tree read_tree(const fs::path& folder, bool with_state) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(folder);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = utf8_of(it->path().lexically_relative(folder));
    if (!with_state && relative.rfind(".incmigrate", 0) == 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) {
      tree[relative] = read_bytes(it->path());
    }
  }
  return tree;
}

std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      names.push_back(utf8_of(entry.path().lexically_relative(folder)));
    }
  }
  return names;
}

bool holds_temporaries(const fs::path& folder) {
  for (const std::string& name : files_below(folder)) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      return true;
    }
  }
  return false;
}

Tree write_mixed_archive(const fs::path& folder, std::size_t count,
                         std::size_t mean_size) {
#ifdef _WIN32
  const bool any_bytes = false;
#else
  const bool any_bytes = true;
#endif
  Tree expected;
  for (std::size_t n = 0; n < count; ++n) {
    const MixedFile file = mixed_file(n, mean_size, any_bytes);
    const fs::path path = folder / fs::u8path(file.relative);
    fs::create_directories(path.parent_path());
    write_bytes(path, file.bytes);
    std::string migrated;
    if (migrated_bytes(file, migrated)) expected[file.relative] = migrated;
  }
  return expected;
}

std::map<std::string, std::string> manifest_by_path(const std::string& jsonl) {
  std::map<std::string, std::string> lines;
  std::istringstream in(jsonl);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const nlohmann::json object = nlohmann::json::parse(line);
    std::string path;
    EXPECT_TRUE(path_from(object, path)) << line;
    lines[path] = line;
  }
  return lines;
}

void expect_only_whole_outputs(const fs::path& target, const Tree& expected,
                               const std::string& context) {
  for (const auto& [path, bytes] : read_tree(target)) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) {
      continue;
    }
    const auto want = expected.find(path);
    ASSERT_NE(want, expected.end()) << context << ": " << path;
    EXPECT_TRUE(same_bytes(bytes, want->second)) << context << ": " << path;
  }
}

std::string sha256_of(const std::string& bytes) {
  platform::Sha256 digest;
  unsigned char sum[platform::kSha256Size];
  EXPECT_TRUE(platform::sha256_start(digest));
  EXPECT_TRUE(platform::sha256_update(digest, bytes.data(), bytes.size()));
  EXPECT_TRUE(platform::sha256_finish(digest, sum));
  return platform::sha256_hex(sum);
}
