// The Debian package of this build, looked at the way apt and systemd will see it: its files and
// modes, its control fields and maintainer scripts, its unit, and the installed executable
// answering from its own folder.

#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/service_process.h"
#include "support/temp_dir.h"

namespace tw {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kInstallDir = "opt/tarnwell-print-server";
constexpr std::string_view kUnit = "lib/systemd/system/tarnwell-print-server.service";
constexpr std::string_view kSeedConfig = "usr/share/tarnwell-print-server/config.json";

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs a program found on PATH with its arguments, no shell in between.
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  Poco::Pipe out;
  CommandResult result;
  try {
    Poco::ProcessHandle child = Poco::Process::launch(program, args, nullptr, &out, &out);
    Poco::PipeInputStream stream(out);
    std::ostringstream text;
    text << stream.rdbuf();
    result.output = text.str();
    result.status = child.wait();
  } catch (const Poco::Exception& e) {
    result.output = e.displayText();
  }
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool CiRun() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

// The package built by the package_deb fixture, unpacked once for the whole suite.
class DebPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string arch = RunProgram("dpkg", {"--print-architecture"}).output;
    arch.erase(arch.find_last_not_of(" \n") + 1);
    deb_ = fs::path(TW_DEB_DIR) / ("tarnwell-print-server_" TW_VERSION "_" + arch + ".deb");
    if (!fs::exists(deb_)) return;
    root_ = std::make_unique<test::TempDir>("tw-deb-root");
    extracted_ = RunProgram("dpkg-deb", {"-x", deb_.string(), root_->path().string()});
  }
  static void TearDownTestSuite() { root_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(deb_)) << deb_ << " is missing: the package_deb_build test makes it (ctest runs it first)";
    ASSERT_EQ(extracted_.status, 0) << extracted_.output;
  }

  static fs::path Root() { return root_->path(); }
  static fs::path Installed(std::string_view relative) { return Root() / relative; }

  static inline fs::path deb_;
  static inline std::unique_ptr<test::TempDir> root_;
  static inline CommandResult extracted_;
};

// Settings of a unit file ("Key=Value" lines); a key given more than once keeps its last value.
std::map<std::string, std::string> UnitSettings(const std::string& text) {
  std::map<std::string, std::string> settings;
  for (const auto& line : Lines(text)) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    auto eq = line.find('=');
    if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return settings;
}

// The package names of a Depends field, without versions or architectures.
std::set<std::string> DependedNames(const std::string& depends) {
  std::set<std::string> names;
  std::istringstream in(depends);
  for (std::string item; std::getline(in, item, ',');) {
    auto words = Words(item);
    if (words.empty()) continue;
    std::string name = words[0];
    name = name.substr(0, name.find(':'));
    names.insert(name);
  }
  return names;
}

// The packages that own installed files, asked in one query under each file's own path, its
// resolved path and its merged-/usr twin; a file no package owns maps to "".
std::map<fs::path, std::string> OwningPackages(const std::vector<fs::path>& files) {
  std::map<std::string, fs::path> asked;  // path as dpkg knows it -> file
  for (const auto& file : files) {
    for (std::string path : {file.string(), fs::weakly_canonical(file).string()}) {
      asked.emplace(path, file);
      asked.emplace(path.starts_with("/usr/") ? path.substr(4) : "/usr" + path, file);
    }
  }
  std::vector<std::string> args{"-S"};
  for (const auto& [path, file] : asked) args.push_back(path);
  std::map<fs::path, std::string> owners;
  for (const auto& file : files) owners[file] = "";
  for (const auto& line : Lines(RunProgram("dpkg-query", args).output)) {
    auto sep = line.find(": /");  // libcups2:amd64: /usr/lib/x86_64-linux-gnu/libcups.so.2
    if (sep == std::string::npos) continue;
    auto it = asked.find(line.substr(sep + 2));
    if (it != asked.end()) owners[it->second] = line.substr(0, line.find_first_of(":,"));
  }
  return owners;
}

TEST_F(DebPackage, HoldsTheProgramItsUnitAndNoneOfTheFilesTheServiceWrites) {
  // config.json, identity.txt and the log belong to the station: a package that shipped any of
  // them would overwrite or delete them on upgrade and removal.
  const std::map<std::string, std::string> expected{
      {"./opt/tarnwell-print-server/tarnwell-print-server", "-rwxr-xr-x root/root"},
      {"./lib/systemd/system/tarnwell-print-server.service", "-rw-r--r-- root/root"},
      {"./usr/share/tarnwell-print-server/config.json", "-rw-r--r-- root/root"},
      {"./usr/share/doc/tarnwell-print-server/README.md", "-rw-r--r-- root/root"},
      {"./usr/share/doc/tarnwell-print-server/copyright", "-rw-r--r-- root/root"},
  };
  auto listing = RunProgram("dpkg-deb", {"-c", deb_.string()});
  ASSERT_EQ(listing.status, 0) << listing.output;
  std::map<std::string, std::string> files;
  for (const auto& line : Lines(listing.output)) {
    auto words = Words(line);
    ASSERT_GE(words.size(), 6u) << line;
    if (words[0].starts_with('d')) {
      EXPECT_EQ(words[0] + " " + words[1], "drwxr-xr-x root/root") << line;
      continue;
    }
    files[words[5]] = words[0] + " " + words[1];
  }
  EXPECT_EQ(files, expected) << listing.output;
}

TEST_F(DebPackage, DependsOnGhostscriptAndOnThePackageOfEveryLinkedLibrary) {
  auto fields = RunProgram("dpkg-deb", {"-f", deb_.string(), "Package", "Version", "Depends"});
  ASSERT_EQ(fields.status, 0) << fields.output;
  std::map<std::string, std::string> control;
  for (const auto& line : Lines(fields.output)) {
    auto colon = line.find(": ");
    if (colon != std::string::npos) control[line.substr(0, colon)] = line.substr(colon + 2);
  }
  EXPECT_EQ(control["Package"], "tarnwell-print-server");
  EXPECT_EQ(control["Version"], TW_VERSION);
  const auto depends = DependedNames(control["Depends"]);
  for (const char* name : {"ghostscript", "libcups2", "adduser"}) {
    EXPECT_TRUE(depends.contains(name)) << name << " missing from Depends: " << control["Depends"];
  }

  // Every library the executable links directly must come with the package that provides it,
  // or apt on a fresh station installs a program that can't start.
  const fs::path exe = Installed(kInstallDir) / "tarnwell-print-server";
  auto headers = RunProgram("objdump", {"-p", exe.string()});
  ASSERT_EQ(headers.status, 0) << headers.output;
  std::set<std::string> needed;
  for (const auto& line : Lines(headers.output)) {
    auto words = Words(line);
    if (words.size() == 2 && words[0] == "NEEDED") needed.insert(words[1]);
  }
  ASSERT_FALSE(needed.empty()) << headers.output;
  auto resolved = RunProgram("ldd", {exe.string()});
  ASSERT_EQ(resolved.status, 0) << resolved.output;
  std::map<fs::path, std::string> libraries;  // file -> its name as linked
  for (const auto& line : Lines(resolved.output)) {
    auto words = Words(line);  // libcups.so.2 => /lib/x86_64-linux-gnu/libcups.so.2 (0x...)
    if (words.size() < 3 || words[1] != "=>" || !needed.contains(words[0])) continue;
    needed.erase(words[0]);
    libraries[words[2]] = words[0];
  }
  std::vector<fs::path> files;
  for (const auto& [file, name] : libraries) files.push_back(file);
  for (const auto& [file, owner] : OwningPackages(files)) {
    ASSERT_FALSE(owner.empty()) << "no package owns " << file;
    EXPECT_TRUE(depends.contains(owner)) << libraries[file] << " comes from " << owner
                                         << ", which Depends lacks: " << control["Depends"];
  }
  EXPECT_TRUE(needed.empty()) << "libraries ldd did not resolve: " << testing::PrintToString(needed);
}

TEST_F(DebPackage, MaintainerScriptsAreExecutableShellScripts) {
  test::TempDir control;
  auto unpacked = RunProgram("dpkg-deb", {"-e", deb_.string(), control.path().string()});
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(script);
    struct stat st {};
    ASSERT_EQ(::stat((control / script).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    auto syntax = RunProgram("sh", {"-n", (control / script).string()});
    EXPECT_EQ(syntax.status, 0) << syntax.output;
  }
}

TEST_F(DebPackage, UnitRunsTheInstalledProgramFromItsFolderAsTheUserThePackageCreates) {
  const auto unit = UnitSettings(test::ReadFile(Installed(kUnit)));
  const fs::path exe = unit.count("ExecStart") ? unit.at("ExecStart") : "";
  ASSERT_TRUE(exe.is_absolute()) << "ExecStart=" << exe;
  const fs::path installedExe = Root() / exe.relative_path();
  ASSERT_TRUE(fs::is_regular_file(installedExe)) << exe << " is not in the package";
  EXPECT_NE(fs::status(installedExe).permissions() & fs::perms::others_exec, fs::perms::none);

  // The program keeps its files beside itself, so that folder, and only it, must be writable.
  EXPECT_EQ(unit.count("WorkingDirectory") ? unit.at("WorkingDirectory") : "", exe.parent_path().string());
  EXPECT_EQ(unit.count("ReadWritePaths") ? unit.at("ReadWritePaths") : "", exe.parent_path().string());
  EXPECT_EQ(unit.count("ProtectSystem") ? unit.at("ProtectSystem") : "", "strict");

  test::TempDir control;
  ASSERT_EQ(RunProgram("dpkg-deb", {"-e", deb_.string(), control.path().string()}).status, 0);
  const std::string user = unit.count("User") ? unit.at("User") : "";
  ASSERT_FALSE(user.empty());
  const std::string postinst = test::ReadFile(control / "postinst");
  EXPECT_NE(postinst.find("USER_NAME=" + user + "\n"), std::string::npos) << "postinst creates another user";
  EXPECT_NE(postinst.find("DIR=" + exe.parent_path().string() + "\n"), std::string::npos)
      << "postinst hands another folder to the user";
  EXPECT_NE(postinst.find(fs::path(kUnit).filename().string()), std::string::npos) << "postinst enables another unit";
  EXPECT_NE(postinst.find("adduser --quiet \"$USER_NAME\" lpadmin"), std::string::npos)
      << "the service's user may not add printers after install";

  auto found = RunProgram("sh", {"-c", "command -v systemd-analyze"});
  if (found.status != 0) {
    if (CiRun()) FAIL() << "systemd-analyze missing: scripts/install-deps.sh test installs systemd";
    GTEST_SKIP() << "systemd-analyze not installed: the unit file was not verified";
  }
  // Verified inside the unpacked root, where ExecStart's program exists; the targets and units
  // it orders itself against come from this machine.
  const fs::path units = Root() / "usr/lib/systemd/system";
  fs::create_directories(units);
  fs::create_directories(Root() / "tmp");
  for (const auto& entry : fs::directory_iterator("/lib/systemd/system")) {
    if (entry.path().filename() == fs::path(kUnit).filename()) continue;
    std::error_code ec;
    fs::copy(entry.path(), units / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing, ec);
  }
  auto verified = RunProgram("systemd-analyze", {"verify", "--root=" + Root().string(), "/" + std::string(kUnit)});
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(verified.output.find("tarnwell-print-server.service:"), std::string::npos)
      << "systemd has remarks on the unit:\n"
      << verified.output;
}

TEST_F(DebPackage, InstalledProgramAnswersInfoFromItsFolderWithTheSeedConfig) {
  // The folder as postinst leaves it: the seed config.json, here with a port that is free.
  test::TempDir dir("tw-deb-run");
  std::string config = test::ReadFile(Installed(kSeedConfig));
  const std::string port = std::to_string(test::FreePort());
  auto at = config.find("\"8080\"");
  ASSERT_NE(at, std::string::npos) << config;
  config.replace(at, 6, "\"" + port + "\"");
  test::WriteFile(dir / "config.json", config);

  test::ServiceProcess service(dir.path(), {}, Installed(kInstallDir) / "tarnwell-print-server");
  auto url = service.WaitForBanner();
  ASSERT_TRUE(url.has_value()) << service.Output() << service.Log();
  EXPECT_EQ(test::ServiceProcess::PortOf(*url), std::stoi(port)) << "the seed config's port was not used";

  auto info = test::Get("http://127.0.0.1:" + port + "/info");
  EXPECT_EQ(info.status, 200);
  EXPECT_NE(info.body.find("\"" TW_VERSION "\""), std::string::npos) << info.body;

  const std::string log = service.Log();
  EXPECT_NE(log.find("Running from dir: " + dir.path().string() + "\n"), std::string::npos) << log;
  // A system service has no desktop: the seed config must not ask for a browser.
  EXPECT_EQ(log.find("Opening browser automatically"), std::string::npos) << log;
}

}  // namespace
}  // namespace tw
