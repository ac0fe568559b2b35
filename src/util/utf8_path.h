#pragma once
// Paths as UTF-8 text and back. Everything the service shows or stores (log lines, config.json,
// the pages) is UTF-8, while a Windows path is UTF-16: path(std::string) and path::string() go
// through the ANSI code page there, which garbles or refuses a folder such as "Tarnwell Ü 日本".

#include <filesystem>
#include <string>
#include <string_view>

namespace tw::util {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace tw::util
