#include "startup/init.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "configuration/config.h"
#include "configuration/config_file.h"
#include "configuration/identity.h"
#include "configuration/secrets.h"
#include "embed/file_tree.h"
#include "heartbeat/heartbeat.h"
#include "startup/build_info.h"
#include "startup/print_queues.h"
#include "startup/queue_message.h"
#include "twprint/temp_file.h"
#include "util/exec_dir.h"
#include "util/exit.h"
#include "util/log.h"
#include "util/rotating_file.h"
#include "util/utf8_path.h"
#include "httpd/network_start.h"
#include "webserver/recent_jobs.h"
#include "webserver/site.h"
#include "webserver/webserver.h"

#ifdef _WIN32
#include "startup/windows_service.h"
#endif

namespace tw::startup {
namespace {

// The one configuration record; every subsystem holds a reference to it.
configuration::Config& TheConfig() {
  static configuration::Config config;
  return config;
}

// The last heartbeat ("Online" 0) before the process stops, when a heartbeat is configured.
void SendShutdownHeartbeat() {
  if (!TheConfig().HeartBeatURL.empty()) heartbeat::SendShutdown(TheConfig());
}

void PrintLine(std::string_view text) {
  fmt::print("{}\n", text);
  std::fflush(stdout);
}

[[noreturn]] void Fatal() { util::Exit(1); }

#ifdef _WIN32
// The last heartbeat ("Online" 0) when the service manager stops the service, as /shutdown does.
void StopService() { SendShutdownHeartbeat(); }
#endif

void Serve() {
  // The folder stays a path from the OS call to every file call: as a narrow string it would
  // pass through the Windows ANSI code page, which has no "日本". execPath is its UTF-8 text for
  // the log, the pages and the configuration record.
  std::filesystem::path execDir;
  if (auto dir = util::ExecutableDir(); dir) execDir = *dir;
  const std::string execPath = util::PathToUtf8(execDir);
  log::SetOutput(std::make_unique<util::RotatingFile>(execDir));
  httpd::StartNetwork();

  const std::string configPath = execPath + "/config.json";
  const std::filesystem::path configFile = util::PathFromUtf8(configPath);
  std::error_code ec;
  auto status = std::filesystem::status(configFile, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (auto written = configuration::WriteConfigFile(configFile, configuration::kDefaultConfigFile); !written) {
      log::Println(written.error());
      Fatal();
    }
  }

  log::Printf("Starting Tarnwell Print Server (v{})", Version);
  log::Printf("Build Date: {}", buildDate);
  log::Printf("Running from dir: {}", execPath);
  log::Println{configPath};

  // What a killed run left behind: half-written saves, and documents with customer addresses.
  if (int removed = configuration::RemoveUnfinishedSaves(configFile); removed > 0) {
    log::Printf("Removed {} unfinished saves of config.json", removed);
  }
  if (int removed = twprint::RemoveAbandonedTempFolders(twprint::kDocumentFolderPrefix); removed > 0) {
    log::Printf("Removed {} document folders of stopped services", removed);
  }

  auto text = configuration::ReadConfigFile(configFile);
  if (!text) {
    PrintLine("Unable to open config.json");
    log::Println("Unable to open config.json");
    log::Println(text.error());
    Fatal();
  }
  configuration::Config& config = TheConfig();
  if (auto parsed = configuration::ParseConfig(*text, config); !parsed) {
    PrintLine("Unable to parse config.json");
    log::Println("Unable to parse config.json");
    log::Println(parsed.error());
    Fatal();
  }

  // Secrets typed in plain text are stored protected from now on; memory holds them plain.
  const auto keys = configuration::LoadOrCreateSecretKeys(execDir);
  if (configuration::EncryptPlaintextSecrets(config, keys.recipient)) {
    if (auto written = configuration::WriteConfigFile(configFile, configuration::MarshalConfig(config)); !written) {
      PrintLine(written.error().message);
      log::Println(written.error());
      Fatal();
    }
  }
  configuration::DecryptPlaintextSecrets(config, keys.identity);

  config.Version = std::string(Version);
  config.BuildDate = std::string(buildDate);
  config.ExecPath = execPath;
  config.New();

  // Before the queues and the heartbeat start: their jobs are listed with the web's.
  webserver::Site site(config, embed::Content());
  site.onShutdown = SendShutdownHeartbeat;

  setPrinterConn(newQueuePrinter(config.Printer(), [&site](const std::string& printer, twprint::JobId job,
                                                           std::string_view bytes) {
    webserver::RecordJob(site, printer, job, 1, "queue", bytes);
  }));
  startPrintQueues(config);

  if (!config.HeartBeatURL.empty()) {
    log::Println("Starting heart beat routine since it is specified in config");
    heartbeat::PrintedJob printed = [&site](const std::string& printer, twprint::JobId job,
                                            std::optional<std::string_view> bytes) {
      webserver::RecordJob(site, printer, job, 1, "heartbeat", bytes);
    };
    std::thread([&config, interval = config.HeartBeatInterval, printed] { heartbeat::Start(interval, config, printed); })
        .detach();
  }

  webserver::Listen(site);
  log::Println("Serving plain HTTP ended");
  PrintLine("Server stopped");
  // The queue pollers, the heartbeat and the HTTPS listener still run: leaving through exit()
  // would destroy the log, the printer and the libraries' state under them.
  Fatal();
}

}  // namespace

int Run() {
#ifdef _WIN32
  if (auto status = RunAsServiceIfStartedByManager(Serve, StopService)) return *status;
#endif
  Serve();
  return 1;
}

}  // namespace tw::startup
