// One status connection. The reading ends at the first of: both answers complete, a readable
// answer followed by a short quiet (the printer will not say more), the answer time limit, or
// the printer closing the connection.
#include "device/query.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>

namespace tw::device {
namespace {

using Clock = std::chrono::steady_clock;

// No honest pair of answers comes near this; more is a printer echoing a job back, or garbage.
constexpr size_t kMaxAnswerBytes = 4096;

Poco::Timespan ToTimespan(Clock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return Poco::Timespan(std::max<std::int64_t>(us, 0));
}

struct Answers {
  std::optional<HostStatus> host;
  std::optional<ExtendedStatus> extended;
  bool Readable() const { return host || extended; }
  bool Complete() const { return host && host->lines == 3 && extended && extended->haveWarnings; }
};

Answers Read(std::string_view bytes) { return {ParseHostStatus(bytes), ParseExtendedStatus(bytes)}; }

QueryResult Silent(std::string detail) {
  QueryResult result;
  result.outcome = QueryResult::Outcome::kSilent;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

QueryResult QueryDevice(const Address& address, const QueryLimits& limits) {
  std::string received;
  Answers answers;
  try {
    Poco::Net::SocketAddress where(address.host, address.port);
    Poco::Net::StreamSocket socket;
    try {
      socket.connect(where, ToTimespan(limits.connect));
    } catch (const Poco::Net::ConnectionRefusedException&) {
      QueryResult result;
      result.outcome = QueryResult::Outcome::kRefused;
      result.detail = "connection refused";
      return result;
    } catch (const Poco::TimeoutException&) {
      return Silent("no connection within the time limit");
    }
    const auto deadline = Clock::now() + limits.answer;
    socket.setNoDelay(true);
    socket.sendBytes(kStatusQueries.data(), static_cast<int>(kStatusQueries.size()));
    auto lastByte = Clock::now();
    char buffer[1024];
    while (!answers.Complete() && received.size() < kMaxAnswerBytes) {
      auto until = deadline;
      if (answers.Readable()) until = std::min(until, lastByte + limits.settle);
      auto now = Clock::now();
      if (now >= until) break;
      if (!socket.poll(ToTimespan(until - now), Poco::Net::Socket::SELECT_READ)) continue;
      int n = socket.receiveBytes(buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
      lastByte = Clock::now();
      answers = Read(received);
    }
    socket.close();
  } catch (const Poco::Exception& e) {
    if (!answers.Readable()) return Silent(e.displayText());
  }
  if (!answers.Readable()) {
    return Silent(received.empty() ? "no answer within the time limit" : "the answer could not be read");
  }
  QueryResult result;
  result.outcome = QueryResult::Outcome::kAnswered;
  result.status = StatusFromAnswers(address, answers.host, answers.extended, std::chrono::system_clock::now());
  return result;
}

}  // namespace tw::device
