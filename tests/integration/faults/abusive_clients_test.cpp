// Clients that hold connections without finishing a request, or send far too much: the
// service cuts them off within its limits, keeps serving everyone else, and its memory stays
// bounded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_watch.h"
#include "support/http_client.h"
#include "support/own_services.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a body may take before its average rate is checked, as the service documents it.
constexpr auto kGrace = 10s;

// One plain TCP connection to the service, for requests no client library would send.
class RawConnection {
 public:
  // Connects to the loopback address in the constructor and reports failure only through ok(): a
  // failed socket or connect leaves fd_ at -1. Callers that need the connection must check ok()
  // before using it.
  explicit RawConnection(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes later. An inherited
    // copy would hold the connection open after this object has closed its own.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Moving leaves -1 behind, so the moved-from object's destructor closes nothing. The tests rely
  // on this when they move connections into a vector; copying is deleted because two owners would
  // close the same descriptor twice.
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Blocks until every byte is handed to the kernel or an error occurs. True means queued for
  // sending, not read by the service. It touches only fd_, never closedByPeer_, so a second thread
  // may send while another reads.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the service has already closed would raise
      // SIGPIPE and end the whole test process; with it the call just fails and Send returns
      // false.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Whatever arrives within `wait`; stops early at the end of a reply head or when the peer closes.
  std::string Receive(std::chrono::milliseconds wait) {
    std::string got;
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // The remaining time is worked out afresh on each round, so `wait` bounds the whole read and
      // not each pause between packets.
      int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      // The deadline can pass between the loop test and this call. A negative timeout would make
      // poll wait without limit, so it is clamped to 0.
      if (::poll(&p, 1, std::max(left, 0)) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly end of stream and a negative result an error such as a reset. Both are
      // remembered, so ClosedByPeer() answers true afterwards without another read.
      if (n <= 0) {
        closedByPeer_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the service has closed its side (read returns end of stream or a reset).
  bool ClosedByPeer() {
    // The answer is sticky: once a close has been seen, the socket is not asked again.
    if (closedByPeer_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    // Peeking leaves any pending byte in place for a later Receive(). It also means that unread
    // data hides a close behind it: a connection with an unread reply counts as open until that
    // reply has been received.
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    // EAGAIN means that poll reported the socket readable but there was nothing to take, so the
    // connection is still open. Any other error counts as closed.
    closedByPeer_ = n == 0 || (n < 0 && errno != EAGAIN);
    return closedByPeer_;
  }
  // Also true for an end of stream or a reset, since poll reports those too. It says that a read
  // would not block, not that data has arrived.
  bool Readable(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_ = -1;
  bool closedByPeer_ = false;
};

// The service alone: nothing in these tests prints.
class AbusiveClients : public ::testing::Test {
 protected:
  // The configuration must be on disk before the service starts, and the idle memory is taken only
  // after the banner, so that start-up is over. If the banner never comes, the fatal assertion
  // keeps the test body from running.
  void SetUp() override {
    port_ = FreePort();
    WriteFile(dir_ / "config.json", ServiceConfig(port_, "tw-no-printer"));
    service_.emplace(dir_.path());
    ASSERT_TRUE(service_->WaitForBanner()) << service_->Output();
    idleKiB_ = ResidentKiB(service_->Pid());
  }

  long ResidentNowKiB() { return ResidentKiB(service_->Pid()); }

  // Restarts the service printing to the test cupsd's raw queue, for the cases that must print.
  // False when no test cupsd runs.
  bool PrintToRawQueue() {
    // A variable that is set but empty counts as no queue, just like an unset one.
    const char* queue = std::getenv("TW_CUPS_QUEUE");
    if (queue == nullptr || *queue == '\0') return false;
    // The old process object has to go first, because the new service uses the same port and the
    // same directory.
    service_.reset();
    WriteFile(dir_ / "config.json", ServiceConfig(port_, queue));
    service_.emplace(dir_.path());
    if (!service_->WaitForBanner()) return false;
    // This is a new process, so the baseline taken in SetUp no longer applies to it.
    idleKiB_ = ResidentKiB(service_->Pid());
    return true;
  }

  // Declared before service_ and therefore destroyed after it: the directory outlives the service
  // that works in it.
  TempDir dir_{"tw-abusive"};
  int port_ = 0;
  std::optional<ServiceProcess> service_;
  long idleKiB_ = 0;
};

TEST_F(AbusiveClients, AHeadSentOneByteASecondIsCutOffWhileOthersAreServed) {
  RawConnection slow(port_);
  ASSERT_TRUE(slow.ok());
  // The head is 109 bytes long, so at one byte a second it would need well over a minute and a
  // half, far beyond the 15 s limit the log line names.
  const std::string head = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(60, 'a') + "\r\n\r\n";
  auto start = Clock::now();
  std::size_t sent = 0;
  int servedMeanwhile = 0;
  while (sent < head.size() && !slow.ClosedByPeer()) {
    if (!slow.Send(head.substr(sent, 1))) break;
    ++sent;
    // Every fourth byte, another client asks for /info. With 15 bytes sent, that is at 4, 8 and
    // 12, which gives the 15 / 4 = 3 answers expected below.
    if (sent % 4 == 0) servedMeanwhile += AnswersInfo(port_, 1000ms) ? 1 : 0;
    std::this_thread::sleep_for(1s);
  }
  auto cutOff = Clock::now() - start;
  EXPECT_LT(sent, head.size()) << "the whole head went through";
  EXPECT_GE(cutOff, 14s);
  EXPECT_LE(cutOff, 20s);
  EXPECT_EQ(servedMeanwhile, static_cast<int>(sent / 4));
  EXPECT_NE(WaitForLogLine(*service_, "not complete within 15s; connection closed", 5s), std::string::npos);
}

TEST_F(AbusiveClients, TenThousandIdleConnectionsDontKeepOthersOut) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises or lowers the soft limit to 10,500, or to the hard limit if that is smaller. It applies
  // to this process and stays in force after the test.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10'500);
  setrlimit(RLIMIT_NOFILE, &limit);
  // The service takes half its file limit for waiting connections; both sides need room.
  const int wanted = std::min<int>(10'000, static_cast<int>(limit.rlim_cur) - 300);
  if (wanted < 10'000) std::cout << "file limit " << limit.rlim_cur << ": holding " << wanted << " connections\n";

  std::vector<RawConnection> idle;
  idle.reserve(static_cast<std::size_t>(wanted));
  auto start = Clock::now();
  for (int i = 0; i < wanted; ++i) {
    RawConnection c(port_);
    if (!c.ok()) break;
    idle.push_back(std::move(c));
  }
  auto opened = Clock::now();
  EXPECT_EQ(static_cast<int>(idle.size()), wanted);

  auto asked = Clock::now();
  EXPECT_TRUE(AnswersInfo(port_, 2000ms));
  auto answered = Clock::now();
  EXPECT_TRUE(AnswersInfo(port_, 2000ms));
  // Measured while all the connections are still held by `idle`; letting the vector go earlier
  // would make the figure meaningless.
  long heldKiB = ResidentNowKiB();
  std::cout << idle.size() << " idle connections opened in " << std::chrono::duration<double>(opened - start).count()
            << " s; GET /info answered in " << std::chrono::duration<double>(answered - asked).count() << " s; RSS "
            << idleKiB_ / 1024.0 << " MiB idle, " << heldKiB / 1024.0 << " MiB holding them\n";
  // 64 MiB over 10,000 connections leaves about 6.5 KiB for each one.
  EXPECT_LT(heldKiB - idleKiB_, 64 * 1024);

  // Past the wait for a first byte, the service lets them all go. A slow build (sanitizers)
  // accepts the last ones seconds after the client opened them, so give it a margin.
  int closed = 0;
  for (auto deadline = opened + 20s;;) {
    // Counted from zero on each pass. Connections already found closed answer from their flag, so
    // later passes only poll the rest.
    closed = 0;
    for (auto& c : idle) closed += c.ClosedByPeer() ? 1 : 0;
    if (closed == static_cast<int>(idle.size()) || Clock::now() > deadline) break;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(closed, static_cast<int>(idle.size()));
  EXPECT_TRUE(AnswersInfo(port_, 2000ms));
}

// Streams a body of `total` bytes (never held in memory) after `head` until the service
// answers or stops reading; returns the answer and how much was sent.
std::pair<std::string, std::int64_t> StreamBody(RawConnection& c, const std::string& head, std::int64_t total,
                                                const std::function<std::string(std::int64_t)>& piece) {
  std::int64_t sent = 0;
  if (!c.Send(head)) return {"", 0};
  // Checked before each piece without waiting: as soon as the service has answered or closed,
  // there is no point in sending more.
  while (sent < total && !c.Readable(0ms)) {
    std::string bytes = piece(sent);
    // A failed send does not end the exchange, because the answer may already be waiting to be
    // read; hence the break to Receive rather than a return.
    if (!c.Send(bytes)) break;
    sent += static_cast<std::int64_t>(bytes.size());
  }
  return {c.Receive(5000ms), sent};
}

TEST_F(AbusiveClients, AGigabyteBodyIsRefusedWithoutBeingRead) {
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  // One 256 KiB block is reused for each piece, so 4,096 of them make up the gigabyte without this
  // process holding it.
  const std::string zeros(256 * 1024, 'A');
  auto plainPiece = [&](std::int64_t) { return zeros; };

  // Declared up front: refused before the body is read.
  {
    RawConnection c(port_);
    auto [answer, sent] = StreamBody(c,
                                     "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: " +
                                         std::to_string(kGiB) + "\r\n\r\n",
                                     kGiB, plainPiece);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
    // `sent` counts what the kernel accepted, including bytes sitting in socket buffers, so the
    // bound is a generous 256 MiB rather than zero.
    EXPECT_LT(sent, kGiB / 4);
    EXPECT_TRUE(AnswersInfo(port_));
  }
  EXPECT_NE(WaitForLogLine(*service_, "is over the limit of", 5s), std::string::npos);

  // In chunks, as a multipart upload: read up to the limit, then refused; the part that went to
  // a temporary file goes with the request.
  {
    std::atomic<bool> done{false};
    std::atomic<long> peakKiB{0};
    std::thread sampler([&] {
      while (!done) {
        // Only this thread writes the peak, so a separate load and store lose nothing. It reads
        // service_, which must not be replaced before the join below.
        peakKiB = std::max(peakKiB.load(), ResidentNowKiB());
        std::this_thread::sleep_for(100ms);
      }
    });
    RawConnection c(port_);
    const std::string boundary = "tw-abusive-boundary";
    const std::string partHead = "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"huge.pdf\"\r\n"
                                 "Content-Type: application/pdf\r\n\r\n%PDF-1.4\n";
    // Frames data as one HTTP chunk: the size in hexadecimal, the data, then a line end. A
    // 262,144-byte block becomes "40000", CRLF, the block and CRLF, 262,153 bytes in all.
    auto chunk = [](std::string_view data) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return std::string(size) + std::string(data) + "\r\n";
    };
    auto [answer, sent] = StreamBody(c,
                                     "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                                     "Content-Type: multipart/form-data; boundary=" +
                                         boundary + "\r\n\r\n" + chunk(partHead),
                                     kGiB, [&](std::int64_t) { return chunk(zeros); });
    // The sampler is stopped and joined before the checks, so the peak is final when it is read.
    done = true;
    sampler.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 200);
    EXPECT_LT(sent, kGiB / 2);
    EXPECT_TRUE(AnswersInfo(port_));
    std::cout << "chunked upload refused after " << sent / (1 << 20) << " MiB; RSS peak " << peakKiB / 1024.0
              << " MiB (idle " << idleKiB_ / 1024.0 << " MiB)\n";
    EXPECT_LT(peakKiB - idleKiB_, 96 * 1024);
  }
  // The answer can reach the client before the service has finished tidying up after the request,
  // so it gets a moment before the folder is searched.
  std::this_thread::sleep_for(500ms);
  int leftOver = 0;
  for (auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    leftOver += entry.path().filename().string().starts_with("tw-upload-") ? 1 : 0;
  }
  EXPECT_EQ(leftOver, 0) << "upload files left in the temporary folder";
}

TEST_F(AbusiveClients, MalformedChunkedBodiesGet400AndTheConnectionEnds) {
  // Each body breaks the framing in a different way. In the second, the size 5 covers "label", so
  // "=" stands where the line end after the chunk has to be.
  const std::string bodies[] = {
      "zz\r\nlabel=XlhB\r\n0\r\n\r\n",              // size not hexadecimal
      "5\r\nlabel=XlhBXlha\r\n0\r\n\r\n",           // chunk longer than its size
      "fffffffffffffffffff\r\nlabel\r\n0\r\n\r\n",  // size beyond any integer
      "-5\r\nlabel\r\n0\r\n\r\n",                   // negative size
  };
  // Every route that prints: none of them prints anything of a body it refused.
  for (std::string_view route : {"/", "/packlist"}) {
    const std::string head = "POST " + std::string(route) +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Type: "
                             "application/x-www-form-urlencoded\r\n\r\n";
    for (const std::string& body : bodies) {
      // A new connection for each body, since the service is expected to end the connection after
      // refusing one.
      RawConnection c(port_);
      ASSERT_TRUE(c.Send(head + body));
      std::string answer = c.Receive(3000ms);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << route << " " << body << "\n" << answer.substr(0, 200);
      // If the close was not seen while reading the answer, a further second of silence is
      // accepted too; what must not come is a second reply made from the leftover bytes.
      EXPECT_TRUE(c.ClosedByPeer() || c.Receive(1000ms).empty()) << body;
    }
  }
  EXPECT_TRUE(AnswersInfo(port_));
  EXPECT_TRUE(service_->Running());
  EXPECT_EQ(service_->Log().find("Number of labels printed"), std::string::npos) << "a refused body printed";
}

// The service's resident memory, sampled every 20 ms while this lives.
class PeakResident {
 public:
  // The thread starts sampling during construction and holds `this`, so the object must stay where
  // it is. Peaks shorter than the 20 ms between samples can go unnoticed.
  explicit PeakResident(pid_t pid)
      : sampler_([this, pid] {
          while (!done_) {
            peakKiB_ = std::max(peakKiB_.load(), ResidentKiB(pid));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  // A std::thread destroyed while still joinable ends the program, so the destructor stops it even
  // when a test leaves early.
  ~PeakResident() { Stop(); }
  long StopKiB() {
    Stop();
    return peakKiB_;
  }

 private:
  // May be called twice, as happens when StopKiB() is followed by the destructor: the second call
  // finds nothing to join.
  void Stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  std::atomic<bool> done_{false};
  std::atomic<long> peakKiB_{0};
  // Must stay the last member. Members are initialised in order of declaration, and the thread
  // uses done_ and peakKiB_ at once.
  std::thread sampler_;
};

// CPU time the process has used so far, user and system.
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the program name in parentheses, which may itself hold spaces or brackets.
  // Searching for the last ')' and stepping over it and the space lands on field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  long utime = 0, stime = 0;
  // Skips fields 3 to 13, so the next two read are user time (14) and system time (15).
  for (int i = 3; i < 14; ++i) fields >> skip;
  fields >> utime >> stime;
  // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks become 2,500 ms.
  return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

// One HTTP chunk; 60,000 bytes are announced as "ea60". The caller adds the closing zero-size
// chunk.
std::string Chunked(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

// One POST over its own connection; the whole answer.
std::string Post(int port, std::string_view route, std::string_view headers, std::string_view body) {
  RawConnection c(port);
  c.Send("POST " + std::string(route) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + std::string(headers) +
         "\r\n");
  c.Send(body);
  return c.Receive(10000ms);
}

std::string WithLength(std::string_view body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; }

// Memory ceilings: left out of the sanitized run (see SAN_SKIP in the Makefile).
TEST_F(AbusiveClients, TheLargestPackingSlipPrintsUnder50MB) {
  // The largest slip there may be: a mebibyte of JSON holding 10,000 item lines.
  std::string slip = R"({"order_number":"big","items":[)";
  // Sized so that each item takes 103 bytes plus a comma: 10,000 of them and the wrapping make
  // 1,040,032 bytes, just under the 1,048,576 of a mebibyte. The two assertions below hold the
  // slip in that narrow range if the format changes.
  const std::string desc(53, 'd');
  for (int i = 0; i < 10'000; ++i) {
    char item[160];
    std::snprintf(item, sizeof item, R"(%s{"Sku":"SKU-%05d","Desc":"%s","Price":1.25,"Qty":2})", i ? "," : "", i,
                  desc.c_str());
    slip += item;
  }
  slip += "]}";
  ASSERT_LE(slip.size(), std::size_t{1} << 20);
  ASSERT_GT(slip.size(), std::size_t{1000} << 10);
  if (!PrintToRawQueue()) GTEST_SKIP() << "no test cupsd (TW_CUPS_QUEUE)";
  PeakResident peak(service_->Pid());
  std::string answer = Post(port_, "/packlist", WithLength(slip), slip);
  long peakKiB = peak.StopKiB();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 300);
  EXPECT_TRUE(answer.ends_with(R"({"Status":"OK","Message":""})")) << answer.substr(0, 300);
  std::cout << "a " << slip.size() << "-byte slip: RSS peak " << peakKiB / 1024.0 << " MiB, idle " << idleKiB_ / 1024.0
            << " MiB\n";
  EXPECT_LT(peakKiB - idleKiB_, 50 * 1024);
  EXPECT_NE(WaitForLogLine(*service_, "Number of labels printed increased to: 1", 5s), std::string::npos);

  // The costliest mebibyte to read: as many JSON values as fit, each a node of the parsed tree.
  std::string zeros = R"({"ignored":[0)";
  while (zeros.size() < (std::size_t{1} << 20) - 4) zeros += ",0";
  zeros += "]}";
  PeakResident reading(service_->Pid());
  answer = Post(port_, "/packlist", WithLength(zeros), zeros);
  peakKiB = reading.StopKiB();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer.substr(0, 300);
  std::cout << "a " << zeros.size() << "-byte array of zeros: RSS peak " << peakKiB / 1024.0 << " MiB\n";
  // Compared with the same idle figure as the first slip, so memory the service kept from printing
  // that one counts here as well.
  EXPECT_LT(peakKiB - idleKiB_, 50 * 1024);
  EXPECT_TRUE(AnswersInfo(port_));
}

TEST_F(AbusiveClients, OversizedPackingSlipsGet413AndPrintNothing) {
  std::string fourMiB = R"({"order_number":")" + std::string(4 << 20, 'x') + R"("})";
  // One object here and 10,000 in the loop make 10,001, in only some 30 KB: the number of items is
  // what gets this body refused, not its size.
  std::string tooManyItems = R"({"items":[{})";
  for (int i = 0; i < 10'000; ++i) tooManyItems += ",{}";
  tooManyItems += "]}";
  // 300,001 numbers in about 600 KB, again well below a mebibyte, so that the count of values is
  // what is tested.
  std::string tooManyValues = R"({"ignored":[0)";
  for (int i = 0; i < 300'000; ++i) tooManyValues += ",0";
  tooManyValues += "]}";
  std::string chunks;
  // The last piece may be shorter, since substr stops at the end: 4,194,323 bytes make 69 full
  // chunks and one of 54,323.
  for (std::size_t at = 0; at < fourMiB.size(); at += 60'000)
    chunks += Chunked(std::string_view(fourMiB).substr(at, 60'000));
  chunks += "0\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string headers;
    // A reference, to spare copying megabytes; the strings built above must outlive the table.
    const std::string& body;
    std::string_view answerHas;
  };
  const Case refused[] = {
      {"4 MiB with its length", WithLength(fourMiB), fourMiB, "413 Request Entity Too Large"},
      {"4 MiB in chunks", "Transfer-Encoding: chunked\r\n", chunks, "413 Request Entity Too Large"},
      {"10,001 items", WithLength(tooManyItems), tooManyItems, R"("Message":"json: too many entries in items)"},
      {"300,000 numbers", WithLength(tooManyValues), tooManyValues, R"("Message":"too many values")"},
  };
  for (const Case& c : refused) {
    std::string got = Post(port_, "/packlist", c.headers, c.body);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 413 ")) << c.name << ": " << got.substr(0, 300);
    EXPECT_NE(got.find(c.answerHas), std::string::npos) << c.name << ": " << got.substr(0, 300);
    // Refusals need this header as well: without it a browser would keep a page from another
    // origin from reading why its slip was rejected.
    EXPECT_NE(got.find("Access-Control-Allow-Origin: *"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(AnswersInfo(port_));
  EXPECT_EQ(service_->Log().find("Number of labels printed"), std::string::npos) << "a refused slip printed";
}

TEST_F(AbusiveClients, PartHeadersPastTheirLimitsAreRefusedCheaply) {
  if (!PrintToRawQueue()) GTEST_SKIP() << "no test cupsd (TW_CUPS_QUEUE)";
  // The extra lines go into the second part, after a complete label part, so a refusal shows that
  // the label already read is not printed either.
  auto form = [](const std::string& extraHeaderLines) {
    return "--b\r\nContent-Disposition: form-data; name=\"label\"\r\n\r\nXlhBXlo=\r\n"
           "--b\r\nContent-Disposition: form-data; name=\"redirect_url\"\r\n" +
           extraHeaderLines + "\r\n/done\r\n--b--\r\n";
  };
  std::string manyLines;
  for (int i = 0; i < 100'000; ++i) manyLines += "X-Line-" + std::to_string(i) + ": v\r\n";
  std::string thirtyThree;
  // 32 lines plus the part's own Content-Disposition make 33 headers, hence the name. The accepted
  // form at the end has just two.
  for (int i = 0; i < 32; ++i) thirtyThree += "X-Field: " + std::to_string(i) + "\r\n";
  const std::string type = "Content-Type: multipart/form-data; boundary=b\r\n";

  for (const std::string* extra : {&manyLines, &thirtyThree}) {
    std::string body = form(*extra);
    // CPU time rather than elapsed time, so waiting and other programs on the machine do not count
    // against the service.
    auto cpuBefore = CpuTime(service_->Pid());
    std::string answer = Post(port_, "/", type + WithLength(body), body);
    auto cpu = CpuTime(service_->Pid()) - cpuBefore;
    std::cout << body.size() << "-byte form refused in " << cpu.count() << " ms of CPU\n";
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer.substr(0, 300);
    EXPECT_LT(cpu, 2000ms);
  }
  // Has to come before the accepted form below, which puts this very text into the log.
  EXPECT_EQ(service_->Log().find("Number of labels printed"), std::string::npos) << "a refused form printed";
  // Within the limits the same form prints its label.
  std::string body = form("X-Field: 1\r\n");
  EXPECT_TRUE(Post(port_, "/", type + WithLength(body), body).starts_with("HTTP/1.1 302 "));
  EXPECT_NE(WaitForLogLine(*service_, "Number of labels printed increased to: 1", 5s), std::string::npos);
}

TEST_F(AbusiveClients, TricklingBodiesTakeNoWorkerAndAreCutOff) {
  constexpr int kTricklers = 500;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises the soft limit to 4,096 if the hard limit allows and never lowers it, as the 500
  // connections are held alongside the requests that measure the service.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, std::max<rlim_t>(limit.rlim_cur, 4096));
  setrlimit(RLIMIT_NOFILE, &limit);

  std::vector<RawConnection> trickling;
  for (int i = 0; i < kTricklers; ++i) {
    RawConnection c(port_);
    ASSERT_TRUE(c.ok());
    // The head is complete and the body has begun, with 100,000 bytes promised. At one byte a
    // second it would take more than a day.
    ASSERT_TRUE(c.Send("POST /packlist HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n{"));
    trickling.push_back(std::move(c));
  }
  auto start = Clock::now();
  std::atomic<bool> done{false};
  // Runs beside the reads in this thread. That works because Send uses only the descriptor, and
  // because `trickling` is neither grown nor moved until the join.
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : trickling) c.Send(" ");
      std::this_thread::sleep_for(1s);
    }
  });

  // GET /info all the while the bodies trickle in.
  std::vector<double> millis;
  // Nine seconds stay inside the 10 s grace time, so the latencies are measured while the slow
  // bodies are still being tolerated.
  while (Clock::now() - start < 9s) {
    auto asked = Clock::now();
    EXPECT_TRUE(AnswersInfo(port_, 2000ms));
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    std::this_thread::sleep_for(20ms);
  }
  std::sort(millis.begin(), millis.end());
  // With 300 samples this is index 297 of the sorted list. The index stays below the size, and the
  // loop above has stored at least one sample.
  double p99 = millis[millis.size() * 99 / 100];
  std::cout << kTricklers << " trickling bodies: GET /info p50 " << millis[millis.size() / 2] << " ms, p99 " << p99
            << " ms over " << millis.size() << " requests\n";
  EXPECT_LT(p99, 100.0);

  // Past the grace time their average rate is far too low: the service closes them all.
  int closed = 0;
  int timedOut = 0;
  std::vector<bool> seen(trickling.size());
  for (auto deadline = start + kGrace + 10s;;) {
    for (std::size_t i = 0; i < trickling.size(); ++i) {
      // Not readable means neither an answer nor a close yet. Not waiting here keeps one pass over
      // 500 connections short.
      if (seen[i] || !trickling[i].Readable(0ms)) continue;
      timedOut += trickling[i].Receive(100ms).starts_with("HTTP/1.1 408 ") ? 1 : 0;
      // If the reply arrives before the close, the 408 is counted now and the connection stays
      // unseen; a later pass then counts the close, without a second 408 to count.
      seen[i] = trickling[i].ClosedByPeer();
      closed += seen[i] ? 1 : 0;
    }
    if (closed == kTricklers || Clock::now() > deadline) break;
    std::this_thread::sleep_for(250ms);
  }
  auto cutOff = Clock::now() - start;
  // Set before the join, or the trickling thread would never finish; it may still sleep for up to
  // a second.
  done = true;
  trickle.join();
  EXPECT_EQ(closed, kTricklers);
  EXPECT_EQ(timedOut, kTricklers);
  EXPECT_GE(cutOff, kGrace - 1s);
  EXPECT_NE(WaitForLogLine(*service_, "bytes/s", 5s), std::string::npos);
  EXPECT_EQ(service_->Log().find("Number of labels printed"), std::string::npos) << "a trickled slip printed";
  EXPECT_TRUE(AnswersInfo(port_));
}

}  // namespace
}  // namespace tw::test
