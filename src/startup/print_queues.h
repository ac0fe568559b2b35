#pragma once
// Starting the pollers of the remote job queues listed in the configuration.

#include <memory>
#include <string>

#include "configuration/config.h"
#include "startup/queue_message.h"

namespace tw::startup {

// The print target for queue messages, printing through twprint; start-up installs it with
// setPrinterConn, named after the configured printer.
std::unique_ptr<QueueTarget> newQueuePrinter(std::string name);

// Starts one processor per element of the configuration's queues whose "type" is "sqs" or
// "beanstalkd" (compared exactly); every message goes to processMessage. The processors poll
// until the process ends. `config` must outlive them.
void startPrintQueues(const configuration::Config& config);

}  // namespace tw::startup
