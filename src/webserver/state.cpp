#include "webserver/webserver.h"

namespace tw::webserver {

configuration::Config* Config = nullptr;
std::string VERSION;
const embed::FileTree* EmbededContent = nullptr;
std::atomic<std::int64_t> labelsPrinted{0};

}  // namespace tw::webserver
