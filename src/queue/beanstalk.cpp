#include "queue/beanstalk.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>
#include <string_view>

#include "util/log.h"

namespace tw::queue {

namespace {

// The server holds a reserve for 5 s; a read that waits much longer means the server is gone.
constexpr int kReserveSeconds = 5;
const Poco::Timespan kConnectTimeout(10, 0);
const Poco::Timespan kReadTimeout(kReserveSeconds + 10, 0);
constexpr size_t kMaxLine = 1024;

struct Reserved {
  std::uint64_t id = 0;
  std::string body;
};

// One TCP connection to the server; closed when it goes out of scope.
class Connection {
 public:
  Result<void> Open(const std::string& endpoint) {
    try {
      socket_.connect(Poco::Net::SocketAddress(endpoint), kConnectTimeout);
      socket_.setReceiveTimeout(kReadTimeout);
      socket_.setSendTimeout(kReadTimeout);
      socket_.setNoDelay(true);
      open_ = true;
      return {};
    } catch (const Poco::Exception& e) {
      return Fail("dial tcp " + endpoint + ": " + e.displayText());
    } catch (const std::exception& e) {
      return Fail("dial tcp " + endpoint + ": " + e.what());
    }
  }

  // Another handle on the same socket, for a shutdown from another thread.
  const Poco::Net::StreamSocket& Socket() const { return socket_; }

  ~Connection() {
    if (!open_) return;
    try {
      socket_.close();
    } catch (...) {
    }
  }

  Result<void> Send(std::string_view text) {
    try {
      while (!text.empty()) {
        int n = socket_.sendBytes(text.data(), static_cast<int>(text.size()));
        if (n <= 0) return Fail("write: connection closed");
        text.remove_prefix(static_cast<size_t>(n));
      }
      return {};
    } catch (const Poco::Exception& e) {
      return Fail("write: " + e.displayText());
    }
  }

  // One answer line without its CR LF.
  Result<std::string> ReadLine() {
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > kMaxLine) return Fail("answer line too long");
      if (auto more = fill(); !more) return std::unexpected(more.error());
    }
  }

  // Exactly n bytes.
  Result<std::string> Read(size_t n) {
    while (buffer_.size() < n) {
      if (auto more = fill(); !more) return std::unexpected(more.error());
    }
    std::string bytes = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return bytes;
  }

 private:
  Result<void> fill() {
    char chunk[16384];
    try {
      int n = socket_.receiveBytes(chunk, sizeof chunk);
      if (n <= 0) return Fail("unexpected EOF");
      buffer_.append(chunk, static_cast<size_t>(n));
      return {};
    } catch (const Poco::TimeoutException&) {
      return Fail("read: i/o timeout");
    } catch (const Poco::Exception& e) {
      return Fail("read: " + e.displayText());
    }
  }

  Poco::Net::StreamSocket socket_;
  std::string buffer_;
  bool open_ = false;
};

std::optional<std::uint64_t> parseNumber(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// "RESERVED <id> <bytes>" gives the id and the byte count.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parseReserved(std::string_view line) {
  constexpr std::string_view kPrefix = "RESERVED ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  auto id = parseNumber(line.substr(0, blank));
  auto size = parseNumber(line.substr(blank + 1));
  if (!id || !size) return std::nullopt;
  return std::make_pair(*id, *size);
}

Result<Reserved> reserveJob(Connection& conn, const std::string& tube) {
  std::string commands;
  if (!tube.empty() && tube != "default") {
    commands += "watch " + tube + "\r\n";
    commands += "ignore default\r\n";
  }
  commands += "reserve-with-timeout " + std::to_string(kReserveSeconds) + "\r\n";
  if (auto sent = conn.Send(commands); !sent) return std::unexpected(sent.error());

  Result<std::string> line = conn.ReadLine();
  // The answers to watch and ignore come first.
  while (line && (line->starts_with("WATCHING ") || line->starts_with("USING "))) line = conn.ReadLine();
  if (!line) return std::unexpected(line.error());
  auto header = parseReserved(*line);
  if (!header) return Fail(beanstalkReason(*line));
  auto body = conn.Read(header->second + 2);
  if (!body) return std::unexpected(body.error());
  if (!body->ends_with("\r\n")) return Fail("expected CR LF after the job");
  body->resize(header->second);
  return Reserved{header->first, std::move(*body)};
}

// One command about a job and the one answer line it must get.
Result<void> jobCommand(Connection& conn, const std::string& command, std::string_view expected) {
  if (auto sent = conn.Send(command + "\r\n"); !sent) return sent;
  auto line = conn.ReadLine();
  if (!line) return std::unexpected(line.error());
  if (*line != expected) return Fail(beanstalkReason(*line));
  return {};
}

Result<void> deleteJob(Connection& conn, std::uint64_t id) {
  return jobCommand(conn, "delete " + std::to_string(id), "DELETED");
}

// The job's priority and how often it was released before, from the server's own record, so that
// the count of attempts survives a restart of this service.
struct JobStats {
  std::uint64_t priority = 1024;
  std::uint64_t releases = 0;
};

Result<JobStats> statsJob(Connection& conn, std::uint64_t id) {
  if (auto sent = conn.Send("stats-job " + std::to_string(id) + "\r\n"); !sent) return std::unexpected(sent.error());
  auto line = conn.ReadLine();
  if (!line) return std::unexpected(line.error());
  if (!line->starts_with("OK ")) return Fail(beanstalkReason(*line));
  auto size = parseNumber(std::string_view(*line).substr(3));
  if (!size) return Fail("unknown response: " + *line);
  auto body = conn.Read(*size + 2);
  if (!body) return std::unexpected(body.error());
  JobStats stats;
  // A small YAML map, one "key: value" a line.
  auto field = [&](std::string_view key) -> std::optional<std::uint64_t> {
    std::string needle = "\n" + std::string(key) + ": ";
    size_t at = body->find(needle);
    if (at == std::string::npos) return std::nullopt;
    at += needle.size();
    size_t end = body->find('\n', at);
    return parseNumber(std::string_view(*body).substr(at, end == std::string::npos ? end : end - at));
  };
  if (auto pri = field("pri")) stats.priority = *pri;
  if (auto releases = field("releases")) stats.releases = *releases;
  return stats;
}

// Puts a job whose print failed back for a later try, or buries it once it has had its attempts.
void retryJob(Connection& conn, std::uint64_t id) {
  auto stats = statsJob(conn, id);
  if (!stats) log::Println("stats-job: " + stats.error().message);
  JobStats s = stats.value_or(JobStats{});
  std::uint64_t attempts = s.releases + 1;
  std::string pri = std::to_string(s.priority);
  if (attempts >= static_cast<std::uint64_t>(kMaxAttempts)) {
    if (auto buried = jobCommand(conn, "bury " + std::to_string(id) + " " + pri, "BURIED"); !buried) {
      log::Println("bury: " + buried.error().message);
      return;
    }
    log::Printf("Job {} failed to print {} times; set aside (buried) for someone to look at", id, attempts);
    return;
  }
  std::string command = fmt::format("release {} {} {}", id, pri, kRetryDelay.count());
  if (auto released = jobCommand(conn, command, "RELEASED"); !released) {
    log::Println("release: " + released.error().message);
    return;
  }
  log::Printf("Job {} failed to print (attempt {} of {}); returned to the queue, next try in {} s", id, attempts,
              kMaxAttempts, kRetryDelay.count());
}

}  // namespace

Result<void> checkTubeName(const std::string& name) {
  if (name.size() >= 200) return Fail("name is too long: " + name);
  constexpr std::string_view kPunctuation = "\\-+/;.$_()";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              kPunctuation.find(c) != std::string_view::npos;
    if (!ok) return Fail("name has bad char: " + name);
  }
  return {};
}

std::string beanstalkReason(const std::string& answer) {
  static const std::map<std::string, std::string, std::less<>> kReasons = {
      {"TIMED_OUT", "timeout"},
      {"DEADLINE_SOON", "deadline soon"},
      {"BAD_FORMAT", "bad command format"},
      {"BURIED", "buried"},
      {"DRAINING", "draining"},
      {"EXPECTED_CRLF", "expected CR LF"},
      {"INTERNAL_ERROR", "internal error"},
      {"JOB_TOO_BIG", "job too big"},
      {"NOT_FOUND", "not found"},
      {"NOT_IGNORED", "not ignored"},
      {"OUT_OF_MEMORY", "server is out of memory"},
      {"UNKNOWN_COMMAND", "unknown command"},
  };
  // An answer such as "BURIED 12" carries an argument after its word.
  std::string_view word = std::string_view(answer).substr(0, answer.find(' '));
  if (auto it = kReasons.find(word); it != kReasons.end()) return it->second;
  return "unknown response: " + answer;
}

void BeanstalkJobs::SetStopping(bool stopping) {
  std::lock_guard lock(mu_);
  stopping_ = stopping;
  // The server hands out nothing more on a connection shut for reading and writing; a job it
  // reserved there in the meantime goes back to it when the connection closes.
  if (!stopping || !waiting_) return;
  try {
    waiting_->shutdown();
  } catch (const Poco::Exception&) {
    // Already closed: the wait has ended anyway.
  }
}

bool BeanstalkJobs::Process(const Handler& handler) {
  Connection conn;
  if (auto opened = conn.Open(Endpoint); !opened) {
    log::Println(opened.error().message);
    return false;
  }
  // A name the server would refuse is never sent.
  if (!Tube.empty()) {
    if (auto ok = checkTubeName(Tube); !ok) {
      log::Println(ok.error().message);
      return false;
    }
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    waiting_ = conn.Socket();
  }
  auto job = reserveJob(conn, Tube);
  bool stopped = false;
  {
    std::lock_guard lock(mu_);
    waiting_.reset();
    stopped = stopping_;
  }
  if (!job) {
    if (!stopped) log::Println("reserve-with-timeout: " + job.error().message);
    return false;
  }
  if (job->id == 0) return false;
  // The job stays reserved on this connection while it prints: should this service stop mid-way,
  // the server hands it out again instead of losing it.
  switch (handler(job->body)) {
    case Outcome::Done:
      if (auto deleted = deleteJob(conn, job->id); !deleted) log::Println("delete: " + deleted.error().message);
      break;
    case Outcome::Retry:
      retryJob(conn, job->id);
      break;
    case Outcome::SetAside:
      if (auto buried = jobCommand(conn, "bury " + std::to_string(job->id) + " 1024", "BURIED"); !buried) {
        log::Println("bury: " + buried.error().message);
      } else {
        log::Printf("Job {} can never print; set aside (buried)", job->id);
      }
      break;
  }
  return true;
}

}  // namespace tw::queue
