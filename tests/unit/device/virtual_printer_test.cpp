// The virtual printer's pictures: each label of a job drawn as the printer would print it, in
// print order, beside the job's bytes; nothing drawn for what is not a ZPL label.
#include "virtual_printer.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/temp_dir.h"
#include "zpl/decode.h"

namespace tw::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class VirtualPrinterPictures : public ::testing::Test {
 protected:
  // One connection carrying `bytes`, as a spooler's raw job; returns once the job is kept.
  void Send(std::string_view bytes) {
    const int before = printer_.Jobs();
    {
      Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", printer_.Port()));
      socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
      socket.shutdownSend();
      char sink[256];
      while (socket.receiveBytes(sink, sizeof sink) > 0) {
      }
    }
    for (int i = 0; i < 200 && printer_.Jobs() == before; ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(printer_.Jobs(), before + 1);
  }

  std::vector<std::string> Pictures() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_{"tw-virtual-png"};
  VirtualPrinter printer_{{.dir = dir_.path(), .png = true}};
};

TEST_F(VirtualPrinterPictures, EachLabelOfAJobIsDrawnWhereItsInkLies) {
  // Two labels of 400 x 300 dots: a filled box near the top left, then one near the bottom right.
  Send("^XA^PW400^LL300^FO10,20^GB50,40,40^FS^XZ\r\n^XA^PW400^LL300^FO300,200^GB60,60,60^FS^XZ");
  ASSERT_EQ(Pictures(), (std::vector<std::string>{"job-00001-1.png", "job-00001-2.png"}));
  struct Box {
    int x0, y0, x1, y1;
  };
  const Box boxes[] = {{10, 20, 60, 60}, {300, 200, 360, 260}};
  for (int i = 0; i < 2; ++i) {
    auto picture = zpl::DecodeImage(test::ReadFile(dir_ / ("job-00001-" + std::to_string(i + 1) + ".png")));
    ASSERT_TRUE(picture) << i;
    EXPECT_EQ(picture->Width(), 400);
    EXPECT_EQ(picture->Height(), 300);
    int x0 = 400, y0 = 300, x1 = 0, y1 = 0;
    for (int y = 0; y < picture->Height(); ++y) {
      for (int x = 0; x < picture->Width(); ++x) {
        if (!picture->Ink(x, y)) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
    }
    const Box& want = boxes[i];
    EXPECT_EQ((std::vector<int>{x0, y0, x1, y1}), (std::vector<int>{want.x0, want.y0, want.x1, want.y1})) << i;
  }
}

TEST_F(VirtualPrinterPictures, WhatIsNotAZplLabelIsKeptButNotDrawn) {
  const std::string epl = "N\r\nA50,50,0,3,1,1,N,\"EPL\"\r\nP1\r\n";
  Send(epl);
  EXPECT_EQ(test::ReadFile(dir_ / "job-00001.zpl"), epl);
  EXPECT_TRUE(Pictures().empty());
  Send("^XA^FO10,10^GB20,20,20^FS^XZ");
  EXPECT_EQ(Pictures(), std::vector<std::string>{"job-00002-1.png"}) << "numbered after the job";
}

}  // namespace
}  // namespace tw::tools
