#pragma once
// config.json: reading it into the record, the default file, and the form the program
// rewrites it in.

#include <filesystem>
#include <string>
#include <string_view>

#include "configuration/config.h"
#include "util/error.h"

namespace tw::configuration {

// The file written when the executable's folder has no config.json (155 bytes).
extern const std::string_view kDefaultConfigFile;

// Reads JSON text into `config`. Keys match exactly first, then without regard to letter case;
// a later duplicate wins; types are strict; null leaves a text, flag or number as it was and
// makes heart_beat_params or queues absent. Fields without a key are never touched. On error
// `config` may be partly filled.
Result<void> ParseConfig(std::string_view text, Config& config);

// The record in the rewrite form: every file key in record order, two-blank indentation,
// null for an absent map or list, map keys sorted, no line end after the final brace.
std::string MarshalConfig(const Config& config);

// Replaces the content of `file` with `bytes` in one step (util::ReplaceFile): the file keeps its
// permissions, a new one gets owner read-write, group and others read-only.
Result<void> WriteConfigFile(const std::filesystem::path& file, std::string_view bytes);

// Reads the whole file.
Result<std::string> ReadConfigFile(const std::filesystem::path& file);

// Removes what saves of `file` left beside it when they were killed before the rename (the
// temporary files WriteConfigFile writes first), and nothing else. Returns how many went.
// Only for start-up, when no save can be under way.
int RemoveUnfinishedSaves(const std::filesystem::path& file);

}  // namespace tw::configuration
