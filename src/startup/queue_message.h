#pragma once
// Queue messages: their format, the process-wide print target they go to, and their handler.

#include <memory>
#include <string>
#include <string_view>

#include "configuration/config.h"
#include "queue/queue.h"
#include "util/error.h"

namespace tw::startup {

// The print target of queue messages: just what the handler needs of a printer, so the
// handler does not depend on the spooler.
class QueueTarget {
 public:
  virtual ~QueueTarget() = default;
  // Succeeds only when the spooler took the whole label.
  virtual Result<void> PrintRaw(std::string_view data) = 0;
  virtual void SetName(std::string name) = 0;
};

// A queue message in its JSON form.
struct Message {
  std::string Label;    // base64
  std::string Printer;  // "" means the configured printer
};

// Installs the process-wide print target `printerConn` that every queue's messages share; its
// name persists from one message to the next.
void setPrinterConn(std::unique_ptr<QueueTarget> printer);

// Prints one queue message raw: a JSON object {"label": base64, "printer": name} or the bare
// base64 label. Failures are logged. The outcome says what the queue does with the message: Done
// once the spooler took the label, Retry when printing failed (the label may print later, e.g.
// once its printer exists), SetAside for a message that can never print. Safe to call from every
// queue's thread at once: choosing the printer and printing happen under one lock.
queue::Outcome processMessage(std::string_view message, const configuration::Config& config);

}  // namespace tw::startup
