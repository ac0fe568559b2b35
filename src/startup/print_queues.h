#pragma once
// Starting the pollers of the remote job queues listed in the configuration.

#include <functional>
#include <memory>
#include <string>

#include "configuration/config.h"
#include "startup/queue_message.h"
#include "twprint/twprint.h"

namespace tw::startup {

// Told of every job a queue message became: the printer, the spooler's id, the bytes printed.
using PrintedJob = std::function<void(const std::string& printer, twprint::JobId job, std::string_view bytes)>;

// The print target for queue messages, printing through twprint; start-up installs it with
// setPrinterConn, named after the configured printer. `printed` hears of every job it prints.
std::unique_ptr<QueueTarget> newQueuePrinter(std::string name, PrintedJob printed = {});

// Starts one processor per element of the configuration's queues whose "type" is "sqs" or
// "beanstalkd" (compared exactly); every message goes to processMessage. The processors poll
// until the process ends. `config` must outlive them.
void startPrintQueues(const configuration::Config& config);

}  // namespace tw::startup
