#pragma once
// The whole route table served by a real server on a loopback port, with the embedded tree, a
// configuration whose folder is a fresh temporary one, and a recording spooler that lists two
// printers. The pages, static files and login are tested through it over HTTP, as a browser
// meets them.

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "configuration/config.h"
#include "embed/file_tree.h"
#include "printer/testing/recording_spooler.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "httpd/server.h"
#include "webserver/webserver.h"

namespace tw::webserver {

// The embedded tree with some files replaced or removed, to show what a broken template does.
class PatchedTree : public embed::FileTree {
 public:
  std::map<std::string, std::optional<std::string>, std::less<>> patches;

  std::optional<std::string_view> Find(std::string_view path) const override {
    if (auto it = patches.find(path); it != patches.end()) {
      if (!it->second) return std::nullopt;
      return std::string_view(*it->second);
    }
    return embed::Content().Find(path);
  }
};

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.Version = "0.2.90";
    config.BuildDate = "20240730.023050";
    config.ExecPath = dir.path().string();
    config.Host = "";
    config.SetPort("8080");
    config.SetPrinter("Zebra <B>");
    spooler = std::make_shared<printer::RecordingSpooler>(std::vector<std::string>{"HP Laser Jet", "Zebra <B>"});
    useSpooler = std::make_unique<printer::ScopedSpooler>(spooler);
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto started = httpd::Server::Start(socket, Routes(site), ServerOptionsFor(site, false));
    ASSERT_TRUE(started.has_value()) << started.error().message;
    server = std::move(*started);
  }

  void TearDown() override {
    server.reset();
    useSpooler.reset();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server->Port()); }
  std::string URL(std::string_view target) const { return Origin() + std::string(target); }

  test::HttpResponse Get(std::string_view target, test::HeaderList headers = {}) {
    return test::Get(URL(target), std::move(headers));
  }
  test::HttpResponse PostForm(std::string_view target, std::string body, test::HeaderList headers = {}) {
    return test::Post(URL(target), std::move(body), "application/x-www-form-urlencoded", std::move(headers));
  }

  test::TempDir dir{"tw-site"};
  configuration::Config config;
  PatchedTree tree;
  Site site{config, tree};
  std::shared_ptr<printer::RecordingSpooler> spooler;
  std::unique_ptr<printer::ScopedSpooler> useSpooler;
  std::unique_ptr<httpd::Server> server;
};

}  // namespace tw::webserver
