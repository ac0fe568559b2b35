#include "support/capture.h"

#include <cstdio>
#include <cstdlib>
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

int CountAtCapture(const std::string& captureDir, const std::string& bytes) {
  int count = 0;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(captureDir, ec)) {
    auto name = entry.path().filename().string();
    if (!name.starts_with("conn-") || entry.file_size(ec) != bytes.size()) continue;
    if (ReadFile(entry.path()) == bytes) ++count;
  }
  return count;
}

int StatusConnectionsAtCapture(const std::string& captureDir) {
  int count = 0;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(captureDir, ec)) {
    if (entry.path().filename().string().starts_with("status-")) ++count;
  }
  return count;
}

namespace {

std::string ShellQuoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool CupsAdmin(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& a : argv) command += ShellQuoted(a) + " ";
  return std::system((command + ">/dev/null 2>&1").c_str()) == 0;
}

std::string QueueDevice(const std::string& queue) {
  // "device for tw_raw: socket://127.0.0.1:4711"
  std::string command = "lpstat -v " + ShellQuoted(queue) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  size_t at = out.find(": ");
  if (at == std::string::npos) return "";
  std::string device = out.substr(at + 2);
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
  return device;
}

bool OnlyStatusQueries(std::string_view bytes) {
  bool any = false;
  while (!bytes.empty()) {
    char c = bytes.front();
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      bytes.remove_prefix(1);
    } else if (bytes.size() >= 5 && (bytes.substr(0, 5) == "~HQES" || bytes.substr(0, 5) == "~hqes")) {
      bytes.remove_prefix(5), any = true;
    } else if (bytes.size() >= 3 && (bytes.substr(0, 3) == "~HS" || bytes.substr(0, 3) == "~hs")) {
      bytes.remove_prefix(3), any = true;
    } else {
      return false;
    }
  }
  return any;
}

}  // namespace tw::test
