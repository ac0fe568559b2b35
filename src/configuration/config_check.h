#pragma once
// Whether a configuration could run the service on this machine: what start-up would refuse or
// could not use, found before the file is saved rather than at the next start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/config.h"
#include "util/error.h"

namespace tw::configuration {

// A port as the file gives it: decimal digits only, 0 to 65535 (0 lets the system choose).
std::optional<std::uint16_t> ParsePort(std::string_view text);

// Whether this machine can listen on `host` (empty: every interface): it must resolve, and one of
// its addresses be one of ours. The reason when not.
Result<void> CheckListenHost(const std::string& host);

// Why `candidate` can't be used, one reason each, in the order of the file's keys; empty when
// it can: a host this machine can't listen on, a port that is not a number from 0 to 65535, HTTPS
// on without a secure port of its own, a heartbeat address that is not an http or https URL.
std::vector<std::string> ConfigProblems(const Config& candidate);

// The same for the text of a config.json, read as start-up reads it; a text that can't be read
// gives that one reason.
std::vector<std::string> ConfigTextProblems(std::string_view text);

}  // namespace tw::configuration
