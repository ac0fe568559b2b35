#include "util/log.h"

#include "util/local_time.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tw::log {
namespace {

class StderrWriter : public Writer {
 public:
  void Write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

struct Sink {
  std::mutex mu;
  std::unique_ptr<Writer> writer = std::make_unique<StderrWriter>();
};

Sink& TheSink() {
  static Sink sink;
  return sink;
}

std::string_view BaseName(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void AppendTimestamp(std::string& out) {
  std::tm local = util::LocalTime(std::time(nullptr));
  fmt::format_to(std::back_inserter(out), "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

std::unique_ptr<Writer> SetOutput(std::unique_ptr<Writer> writer) {
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mu);
  std::swap(sink.writer, writer);
  return writer;
}

void Output(const std::source_location& where, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 48);
  AppendTimestamp(line);
  line += BaseName(where.file_name());
  fmt::format_to(std::back_inserter(line), ":{}: ", where.line());
  line += message;
  if (line.back() != '\n') line += '\n';
  Sink& sink = TheSink();
  std::lock_guard lock(sink.mu);
  if (sink.writer) sink.writer->Write(line);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

struct Capture::State {
  mutable std::mutex mu;
  std::string text;
};

namespace {
class CaptureWriter : public Writer {
 public:
  explicit CaptureWriter(std::shared_ptr<Capture::State> state) : state_(std::move(state)) {}
  void Write(std::string_view line) override;

 private:
  std::shared_ptr<Capture::State> state_;
};
}  // namespace

void CaptureWriter::Write(std::string_view line) {
  std::lock_guard lock(state_->mu);
  state_->text += line;
}

// The previous writer is parked in a static slot while a capture is active.
static std::unique_ptr<Writer>& Parked() {
  static std::unique_ptr<Writer> parked;
  return parked;
}

Capture::Capture() : state_(std::make_shared<State>()) {
  Parked() = SetOutput(std::make_unique<CaptureWriter>(state_));
}

Capture::~Capture() { SetOutput(std::move(Parked())); }

std::string Capture::Text() const {
  std::lock_guard lock(state_->mu);
  return state_->text;
}

std::vector<std::string> Capture::Messages() const {
  std::vector<std::string> messages;
  std::string text = Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Skip "date time file:line: ".
    size_t cut = 0;
    int spaces = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ' ' && ++spaces == 3) {
        cut = i + 1;
        break;
      }
    }
    messages.emplace_back(line.substr(cut));
    start = end + 1;
  }
  return messages;
}

}  // namespace tw::log
