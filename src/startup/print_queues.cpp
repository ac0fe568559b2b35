#include "startup/print_queues.h"

#include <memory>

#include "queue/beanstalk.h"
#include "queue/queue.h"
#include "queue/sqs.h"
#include "startup/queue_message.h"
#include "twprint/twprint.h"

namespace tw::startup {

namespace {

class TwprintPrinter : public QueueTarget {
 public:
  TwprintPrinter(std::string name, PrintedJob printed) : target_(std::move(name)), printed_(std::move(printed)) {}
  Result<void> PrintRaw(std::string_view data) override {
    auto job = target_.PrintRaw(data);
    if (!job) return std::unexpected(job.error());
    if (printed_) printed_(target_.Name, *job, data);
    return {};
  }
  void SetName(std::string name) override { target_.SetName(std::move(name)); }

 private:
  twprint::Printer target_;
  PrintedJob printed_;
};

std::string valueOf(const configuration::StringMap& element, const std::string& key) {
  auto it = element.find(key);
  return it == element.end() ? "" : it->second;
}

}  // namespace

std::unique_ptr<QueueTarget> newQueuePrinter(std::string name, PrintedJob printed) {
  return std::make_unique<TwprintPrinter>(std::move(name), std::move(printed));
}

void startPrintQueues(const configuration::Config& config) {
  if (!config.Queues) return;
  for (const auto& element : *config.Queues) {
    std::unique_ptr<queue::Jobs> jobs;
    std::string type = valueOf(element, "type");
    if (type == "sqs") {
      jobs = std::make_unique<queue::SQSJobs>(valueOf(element, "region"), valueOf(element, "url"),
                                              valueOf(element, "key"), valueOf(element, "secret"));
    } else if (type == "beanstalkd") {
      jobs = std::make_unique<queue::BeanstalkJobs>(valueOf(element, "endpoint"), valueOf(element, "tube"));
    } else {
      continue;
    }
    queue::Processor processor(std::move(jobs), std::chrono::seconds(1));
    processor.Start([&config](const std::string& message) { return processMessage(message, config); });
  }
}

}  // namespace tw::startup
