// The virtual label printer. Each connection has its own thread; status queries are answered as
// they arrive, formats (up to each "^XZ") join the print queue as they arrive, and the whole
// connection is kept as a job file when it closes, unless it carried nothing but status queries.
#include "virtual_printer.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "preview/preview.h"

namespace tw::tools {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollStep = 200ms;
constexpr std::string_view kConditionNames[] = {"media-out", "ribbon-out", "head-open", "head-too-hot", "paused",
                                                "media-low", "silent",     "garbage",   "half"};
// Conditions under which a printer neither prints nor answers "~HS".
constexpr std::string_view kStopsPrinting[] = {"media-out", "ribbon-out", "head-open", "head-too-hot"};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

size_t FindNoCase(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), word)) return i;
  }
  return std::string_view::npos;
}

// How many labels one format asks for: its "^PQn", else 1.
std::int64_t Quantity(std::string_view format) {
  size_t at = FindNoCase(format, "^PQ", 0);
  if (at == std::string_view::npos) return 1;
  std::int64_t n = 0;
  auto digits = format.substr(at + 3);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + std::min<size_t>(digits.size(), 8), n);
  (void)end;
  return ec == std::errc() && n > 0 ? n : 1;
}

// What is left of `bytes` without its status queries and blanks: empty for a status connection.
bool CarriesAJob(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (StartsWithNoCase(bytes.substr(i), "~HQES")) {
      i += 5;
    } else if (StartsWithNoCase(bytes.substr(i), "~HS")) {
      i += 3;
    } else if (std::isspace(static_cast<unsigned char>(bytes[i]))) {
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

// Writes `name` in `dir` under a temporary name first, so a reader never meets half a file.
void WriteWhole(const std::filesystem::path& dir, const std::string& name, std::string_view bytes) {
  auto part = dir / ("." + name + ".part");
  {
    std::ofstream out(part, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::error_code ec;
  std::filesystem::rename(part, dir / name, ec);
}

}  // namespace

VirtualPrinter::VirtualPrinter(Options options) : options_(std::move(options)) {
  if (!options_.dir.empty()) std::filesystem::create_directories(options_.dir);
  jobServer_ = std::make_unique<Poco::Net::ServerSocket>();
  jobServer_->bind(Poco::Net::SocketAddress(options_.host, options_.port), true, false);
  jobServer_->listen(64);
  controlServer_ = std::make_unique<Poco::Net::ServerSocket>();
  controlServer_->bind(Poco::Net::SocketAddress(options_.host, options_.controlPort), true, false);
  controlServer_->listen(16);
  port_ = jobServer_->address().port();
  controlPort_ = controlServer_->address().port();
  Spawn([this] { Accept(*jobServer_, false); });
  Spawn([this] { Accept(*controlServer_, true); });
  Spawn([this] { PrintLoop(); });
}

VirtualPrinter::~VirtualPrinter() {
  stop_ = true;
  changed_.notify_all();
  std::vector<Worker> threads;
  {
    std::lock_guard lock(threadsMutex_);
    threads.swap(threads_);
  }
  for (auto& w : threads) w.thread.join();
}

// Threads of connections that ended are joined here, so a long run does not pile them up.
void VirtualPrinter::Spawn(std::function<void()> work) {
  std::lock_guard lock(threadsMutex_);
  std::erase_if(threads_, [](Worker& w) {
    if (!*w.done) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        *done = true;
                      }),
                      done});
}

// While a format prints, the ones behind it wait; before it starts (a stopped printer) all wait.
size_t VirtualPrinter::FormatsWaiting() const { return queue_.size() - (started_ && !queue_.empty() ? 1 : 0); }

std::int64_t VirtualPrinter::LabelsRemaining() const { return started_ && !queue_.empty() ? queue_.front() : 0; }

void VirtualPrinter::Accept(Poco::Net::ServerSocket& server, bool control) {
  while (!stop_) {
    try {
      if (!server.poll(Poco::Timespan(0, static_cast<long>(std::chrono::microseconds(kPollStep).count())),
                       Poco::Net::Socket::SELECT_READ)) {
        continue;
      }
      Poco::Net::StreamSocket socket = server.acceptConnection();
      if (control) {
        Spawn([this, socket] { ServeControl(socket); });
      } else {
        Spawn([this, socket] { ServeJob(socket); });
      }
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(kPollStep);
    }
  }
}

void VirtualPrinter::ServeJob(Poco::Net::StreamSocket socket) {
  std::string bytes;
  size_t queryScan = 0, formatStart = 0, formatScan = 0;
  char buffer[8192];
  try {
    while (!stop_) {
      if (!socket.poll(Poco::Timespan(0, 200'000), Poco::Net::Socket::SELECT_READ)) continue;
      int n = socket.receiveBytes(buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
      // Status queries, answered at once (a printer handles "~" commands ahead of its queue).
      while ((queryScan = bytes.find('~', queryScan)) != std::string::npos) {
        std::string_view rest = std::string_view(bytes).substr(queryScan);
        if (StartsWithNoCase(rest, "~HQES")) {
          queryScan += 5;
          std::string answer = Answer("~HQES");
          if (!answer.empty()) socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
        } else if (StartsWithNoCase(rest, "~HS")) {
          queryScan += 3;
          std::string answer = Answer("~HS");
          if (!answer.empty()) socket.sendBytes(answer.data(), static_cast<int>(answer.size()));
        } else if (rest.size() < 5 && (StartsWithNoCase("~HQES", rest) || StartsWithNoCase("~HS", rest))) {
          break;  // the rest of the query is still on its way
        } else {
          ++queryScan;
        }
      }
      if (queryScan == std::string::npos) queryScan = bytes.size();
      // Formats join the print queue as soon as their "^XZ" is in.
      size_t end;
      while ((end = FindNoCase(bytes, "^XZ", formatScan)) != std::string::npos) {
        std::int64_t labels = Quantity(std::string_view(bytes).substr(formatStart, end - formatStart));
        formatStart = formatScan = end + 3;
        {
          std::lock_guard lock(mutex_);
          queue_.push_back(labels);
        }
        changed_.notify_all();
      }
      formatScan = bytes.size() >= 2 ? std::max(formatScan, bytes.size() - 2) : formatScan;
    }
  } catch (const Poco::Exception&) {
    // A peer that vanished: what arrived is still a job.
  }
  if (CarriesAJob(bytes)) KeepJob(bytes);
}

// The pictures go first and the job file last: whoever sees the job file (or the job counted)
// finds its pictures complete.
void VirtualPrinter::KeepJob(const std::string& bytes) {
  int number;
  {
    std::lock_guard lock(mutex_);
    number = ++numbered_;
  }
  if (!options_.dir.empty()) {
    if (options_.png) WritePictures(bytes, number);
    WriteWhole(options_.dir, fmt::format("job-{:05}.zpl", number), bytes);
  }
  std::lock_guard lock(mutex_);
  ++jobs_;
}

// Labels that cannot be drawn at all (not ZPL) leave no picture; the job file still says what came.
void VirtualPrinter::WritePictures(const std::string& bytes, int number) {
  auto pictures = preview::PreviewPictures(bytes);
  if (!pictures) return;
  for (size_t i = 0; i < pictures->size(); ++i) {
    WriteWhole(options_.dir, fmt::format("job-{:05}-{}.png", number, i + 1), (*pictures)[i].png);
  }
}

// One format at a time leaves the queue and its labels count down, unless the printer is stopped.
void VirtualPrinter::PrintLoop() {
  std::unique_lock lock(mutex_);
  auto stopped = [&] {
    bool out = conditions_.contains("paused");
    for (auto c : kStopsPrinting) out = out || conditions_.contains(std::string(c));
    return out;
  };
  while (!stop_) {
    if (stopped() || queue_.empty()) {
      changed_.wait_for(lock, kPollStep);
      continue;
    }
    started_ = true;
    if (slow_ > 0ms) {
      changed_.wait_for(lock, slow_);
      if (stop_ || stopped() || queue_.empty()) continue;
      --queue_.front();
      ++printed_;
    } else {
      printed_ += queue_.front();
      queue_.front() = 0;
    }
    if (queue_.front() == 0) {
      queue_.pop_front();
      started_ = false;
    }
  }
}

std::string VirtualPrinter::Answer(std::string_view query) {
  std::chrono::milliseconds delay;
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    if (conditions_.contains("silent")) return "";
    delay = delay_;
    if (conditions_.contains("garbage")) {
      answer =
          "\x02"
          "ERR?,##,zz\x03\r\nPRINTER STATUS\r\nERRORS: what\r\n";
    } else if (query == "~HQES") {
      std::uint32_t errors = 0, warnings = 0;
      if (conditions_.contains("media-out")) errors |= 0x1;
      if (conditions_.contains("ribbon-out")) errors |= 0x2;
      if (conditions_.contains("head-open")) errors |= 0x4;
      if (conditions_.contains("head-too-hot")) errors |= 0x10;
      if (conditions_.contains("media-low")) warnings |= 0x8;
      answer = fmt::format(
          "\x02\r\n  PRINTER STATUS                            \r\n"
          "   ERRORS:         {} 00000000 {:08X}      \r\n"
          "   WARNINGS:       {} 00000000 {:08X}      \r\n\x03\r\n",
          errors ? 1 : 0, errors, warnings ? 1 : 0, warnings);
    } else {
      for (auto c : kStopsPrinting) {
        if (conditions_.contains(std::string(c))) return "";  // real printers stay silent here
      }
      answer = fmt::format(
          "\x02"
          "030,0,{},1218,{:03},0,0,0,000,0,0,0\x03\r\n"
          "\x02"
          "001,0,0,0,1,2,6,0,{:08},1,000\x03\r\n"
          "\x02"
          "1234,0\x03\r\n",
          conditions_.contains("paused") ? 1 : 0, std::min<size_t>(FormatsWaiting(), 999),
          std::min<std::int64_t>(LabelsRemaining(), 99'999'999));
    }
    if (conditions_.contains("half")) answer.resize(answer.size() / 2);
  }
  if (delay > 0ms) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, delay, [this] { return stop_.load(); });
  }
  return answer;
}

std::string VirtualPrinter::Command(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  std::string_view verb = line.substr(0, line.find(' '));
  std::string_view arg = verb.size() < line.size() ? line.substr(verb.size() + 1) : std::string_view();
  while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
  auto known = [&] {
    return std::find(std::begin(kConditionNames), std::end(kConditionNames), arg) != std::end(kConditionNames);
  };
  auto milliseconds = [&]() -> std::optional<std::chrono::milliseconds> {
    int ms = -1;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), ms);
    if (ec != std::errc() || end != arg.data() + arg.size() || ms < 0 || ms > 600'000) return std::nullopt;
    return std::chrono::milliseconds(ms);
  };
  std::string reply = "ok";
  {
    std::lock_guard lock(mutex_);
    if (verb == "set" && known()) {
      conditions_.insert(std::string(arg));
    } else if (verb == "clear" && arg.empty()) {
      conditions_.clear();
      slow_ = delay_ = 0ms;
    } else if (verb == "clear" && known()) {
      conditions_.erase(std::string(arg));
    } else if ((verb == "slow" || verb == "delay") && milliseconds()) {
      (verb == "slow" ? slow_ : delay_) = *milliseconds();
    } else if (verb == "status") {
      std::string names;
      for (const auto& c : conditions_) names += (names.empty() ? "" : ",") + c;
      reply = fmt::format("ok conditions={} formats={} remaining={} printed={} jobs={}", names.empty() ? "none" : names,
                          FormatsWaiting(), LabelsRemaining(), printed_, jobs_);
    } else if (verb == "quit") {
      quit_ = true;
    } else {
      reply = "error: unknown command (set|clear CONDITION, clear, slow MS, delay MS, status, quit)";
    }
  }
  changed_.notify_all();
  return reply;
}

void VirtualPrinter::ServeControl(Poco::Net::StreamSocket socket) {
  std::string pending;
  char buffer[1024];
  try {
    while (!stop_ && pending.size() < 4096) {
      if (!socket.poll(Poco::Timespan(0, 200'000), Poco::Net::Socket::SELECT_READ)) continue;
      int n = socket.receiveBytes(buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        std::string reply = Command(std::string_view(pending).substr(0, newline)) + "\n";
        pending.erase(0, newline + 1);
        socket.sendBytes(reply.data(), static_cast<int>(reply.size()));
      }
    }
  } catch (const Poco::Exception&) {
  }
}

int VirtualPrinter::Jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::int64_t VirtualPrinter::Printed() const {
  std::lock_guard lock(mutex_);
  return printed_;
}

}  // namespace tw::tools
