#pragma once
// Starting the pollers of the remote job queues listed in the configuration.

#include "configuration/config.h"

namespace tw::startup {

// Starts one processor per element of the configuration's queues whose "type" is "sqs" or
// "beanstalkd" (compared exactly); every message goes to processMessage. The processors poll
// until the process ends. `config` must outlive them.
void startPrintQueues(const configuration::Config& config);

}  // namespace tw::startup
