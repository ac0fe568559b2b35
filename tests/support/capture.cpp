#include "support/capture.h"

#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace tw::test {
namespace fs = std::filesystem;

bool ArrivedAtCapture(const std::string& captureDir, const std::string& bytes, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(captureDir, ec)) {
      auto name = entry.path().filename().string();
      if (!name.starts_with("conn-") || entry.file_size(ec) != bytes.size()) continue;
      if (ReadFile(entry.path()) == bytes) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace tw::test
