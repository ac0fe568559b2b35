#pragma once
// What the tests need of the outside services: putting jobs into beanstalkd and SQS, running a
// beanstalkd of their own, and watching the capture listener behind the private cupsd.

#include "support/capture.h"
#include <sys/types.h>

#include <chrono>
#include <string>

namespace tw::test {

// An environment variable, "" when unset.
std::string Env(const char* name);

// Puts one job into a beanstalkd tube; false on any failure.
bool PutBeanstalkJob(const std::string& endpoint, const std::string& tube, const std::string& body);

// Signed requests of SQS's JSON protocol to an emulator at `endpoint`.
std::string CreateSqsQueue(const std::string& endpoint, const std::string& name);  // its QueueUrl, "" on failure
bool SendSqsMessage(const std::string& endpoint, const std::string& queueUrl, const std::string& body);
// How many messages the queue holds, visible or not; -1 on failure.
int CountSqsMessages(const std::string& endpoint, const std::string& queueUrl);

// A beanstalkd of the test's own on 127.0.0.1, which the test can stop and start again.
class OwnBeanstalkd {
 public:
  OwnBeanstalkd();
  ~OwnBeanstalkd();
  bool Start();  // on the same port every time; waits until it answers
  void Stop();
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

// A label that no other test prints.
std::string UniqueLabel(const std::string& tag);

}  // namespace tw::test
