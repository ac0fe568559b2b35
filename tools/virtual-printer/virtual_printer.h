#pragma once
// A network ZPL label printer in software, for tests and for trying the service without
// hardware. It takes raw jobs on a TCP port and keeps each one as a file, answers the host
// status queries "~HQES" and "~HS" the way a printer does, and is switched into trouble
// (out of labels, head open, silent, ...) through a line protocol on a second port.
//
// Control protocol: one command per line, each answered "ok" or "error: ..." on one line.
//   set CONDITION      media-out, ribbon-out, head-open, head-too-hot, paused, media-low,
//                      silent (reads everything, answers nothing), garbage (answers nonsense),
//                      half (answers half of each answer, then nothing more)
//   clear CONDITION    back from one condition; "clear" alone: back from all, no delays
//   slow MS            each label takes MS milliseconds to print (0: at once)
//   delay MS           every answer comes MS milliseconds late
//   status             "ok conditions=... formats=N remaining=N printed=N jobs=N"
//   quit               stops the program

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Poco::Net {
class ServerSocket;
class StreamSocket;
}  // namespace Poco::Net

namespace tw::tools {

class VirtualPrinter {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;         // 0: any free port
    std::uint16_t controlPort = 0;  // 0: any free port
    std::filesystem::path dir;      // received jobs: job-NNNNN.zpl
    // Also draws each label of a job as the printer would print it, job-NNNNN-L.png beside
    // the job (L counts the job's labels from 1); a job with no ZPL label in it gets none.
    bool png = false;
  };

  // Listens on both ports; throws when it cannot.
  explicit VirtualPrinter(Options options);
  ~VirtualPrinter();
  VirtualPrinter(const VirtualPrinter&) = delete;
  VirtualPrinter& operator=(const VirtualPrinter&) = delete;

  std::uint16_t Port() const { return port_; }
  std::uint16_t ControlPort() const { return controlPort_; }

  // One control command, as the control port takes it; returns the reply line.
  std::string Command(std::string_view line);

  // Jobs kept so far (their files written), labels printed so far.
  int Jobs() const;
  std::int64_t Printed() const;
  // True once a "quit" command came.
  bool QuitRequested() const { return quit_; }

 private:
  struct Connection;

  void Accept(Poco::Net::ServerSocket& server, bool control);
  void ServeJob(Poco::Net::StreamSocket socket);
  void ServeControl(Poco::Net::StreamSocket socket);
  void PrintLoop();
  std::string Answer(std::string_view query);
  void KeepJob(const std::string& bytes);
  void WritePictures(const std::string& bytes, int number);
  void Spawn(std::function<void()> work);
  size_t FormatsWaiting() const;  // under mutex_
  std::int64_t LabelsRemaining() const;

  Options options_;
  std::uint16_t port_ = 0;
  std::uint16_t controlPort_ = 0;
  std::unique_ptr<Poco::Net::ServerSocket> jobServer_;
  std::unique_ptr<Poco::Net::ServerSocket> controlServer_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> conditions_;
  std::chrono::milliseconds slow_{0};
  std::chrono::milliseconds delay_{0};
  std::deque<std::int64_t> queue_;  // labels left of each format received, oldest first
  bool started_ = false;            // the oldest format is printing
  std::int64_t printed_ = 0;
  int numbered_ = 0;  // jobs given a number; jobs_ counts those whose files are all written
  int jobs_ = 0;

  std::atomic<bool> stop_{false};
  std::atomic<bool> quit_{false};
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> threads_;
  std::mutex threadsMutex_;
};

}  // namespace tw::tools
