// A service killed while a document renders: its Ghostscript must not render on for ever, and the
// next start clears the document folders of services that are gone, and only those.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ghostscript/process.h"
#include "ghostscript/render.h"
#include "support/temp_dir.h"
#include "twprint/temp_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The parent of process `pid`, from /proc; nullopt when it is gone.
std::optional<pid_t> ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return parent;
}

// The first child of `parent` that shows up within 10 s.
std::optional<pid_t> WaitForChildOf(pid_t parent) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid > 0 && ParentOf(pid) == parent) return pid;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// A stand-in for the service: a forked copy of this test that runs `body` and then ends without
// tidying up, as a killed process would.
template <typename Body>
pid_t StartHelper(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

void Reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Every helper and what it starts are made in a temporary folder of the test's own, and orphans
// come to the test, so it can see how they ended.
class AbandonedDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    savedTmp = old ? old : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (savedTmp.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", savedTmp.c_str(), 1);
    }
  }
  // The document folder a helper made, read from the pipe it writes it to.
  static fs::path ReadFolder(int fd) {
    std::string path;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') path += c;
    ::close(fd);
    return path;
  }

  test::TempDir tmp{"tw-abandoned"};
  std::string savedTmp;
};

TEST_F(AbandonedDocuments, GhostscriptDiesWithAKilledService) {
  if (!ghostscript::Run({"gs", "--version"})) GTEST_SKIP() << "gs is not installed";
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  pid_t service = StartHelper([&] {
    ::close(pipe[0]);
    auto folder = twprint::TempFolder::Create(twprint::kDocumentFolderPrefix);
    if (!folder) ::_exit(1);
    std::string line = folder->path().string() + "\n";
    (void)!::write(pipe[1], line.data(), line.size());
    // A page that takes for ever to make writes nothing, so no broken pipe would end it.
    fs::path doc = folder->path() / "long.ps";
    std::ofstream(doc) << "%!PS\n0 1 1e15 { pop } for showpage\n";
    ghostscript::DocumentRun run;
    run.tempDir = folder->path();
    (void)ghostscript::RenderLabels(
        doc.string(), [](std::string_view) -> Result<void> { return {}; }, run);
  });
  ASSERT_GT(service, 0);
  ::close(pipe[1]);
  fs::path folder = ReadFolder(pipe[0]);
  std::optional<pid_t> gs = WaitForChildOf(service);
  ASSERT_TRUE(gs) << "Ghostscript never started";
  std::this_thread::sleep_for(500ms);  // rendering, not starting

  ::kill(service, SIGKILL);
  ASSERT_EQ(::waitpid(service, nullptr, 0), service);

  // Orphaned, Ghostscript becomes ours: it must end by itself within 5 s.
  int status = 0;
  pid_t ended = 0;
  for (auto until = std::chrono::steady_clock::now() + 5s; ended == 0 && std::chrono::steady_clock::now() < until;) {
    ended = ::waitpid(*gs, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(50ms);
  }
  if (ended != *gs) Reap(*gs);
  ASSERT_EQ(ended, *gs) << "Ghostscript still running 5 s after its service was killed";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Its folder outlives the killed service until the next start clears it.
  EXPECT_TRUE(fs::exists(folder / "long.ps"));
  EXPECT_EQ(twprint::RemoveAbandonedTempFolders(twprint::kDocumentFolderPrefix), 1);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(AbandonedDocuments, OnlyFoldersOfEndedProcessesAreRemoved) {
  // A service that ended without removing its folder, and one that still runs.
  int ended[2], running[2];
  ASSERT_EQ(::pipe(ended), 0);
  ASSERT_EQ(::pipe(running), 0);
  auto makeFolder = [](int fd) {
    auto folder = twprint::TempFolder::Create(twprint::kDocumentFolderPrefix);
    std::string line = folder ? folder->path().string() + "\n" : "\n";
    (void)!::write(fd, line.data(), line.size());
    return folder;
  };
  pid_t gone = StartHelper([&] {
    auto folder = makeFolder(ended[1]);
    ::_exit(0);
  });
  pid_t alive = StartHelper([&] {
    auto folder = makeFolder(running[1]);
    ::pause();
  });
  ::close(ended[1]);
  ::close(running[1]);
  fs::path goneFolder = ReadFolder(ended[0]);
  fs::path aliveFolder = ReadFolder(running[0]);
  ::waitpid(gone, nullptr, 0);
  auto own = twprint::TempFolder::Create(twprint::kDocumentFolderPrefix);
  ASSERT_TRUE(own);
  ASSERT_TRUE(fs::is_directory(goneFolder));
  ASSERT_TRUE(fs::is_directory(aliveFolder));

  const std::string p(twprint::kDocumentFolderPrefix), a = std::to_string(alive), g = std::to_string(gone);
  struct Case {
    std::string name;
    bool folder;
    bool removed;
  };
  const Case cases[] = {
      {goneFolder.filename().string(), true, true},
      {aliveFolder.filename().string(), true, false},
      {own->path().filename().string(), true, false},
      {p + a + "-1-7", true, true},       // the running process's id, but another start: reused
      {p + a + "-0-7", true, false},      // a start that could not be read: may be that process
      {p + g + "-1-7.txt", true, false},  // not of our making
      {p + g + "-1", true, false},
      {p + "1234567", true, false},          // made before folders named their owner
      {"other-" + g + "-1-7", true, false},  // another prefix
      {p + g + "-1-8", false, false},        // a file, not a folder
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directories(tmp / c.name);
    } else if (!fs::exists(tmp / c.name)) {
      test::WriteFile(tmp / c.name, "x");
    }
  }
  int expected = 0;
  for (const auto& c : cases) expected += c.removed;
  EXPECT_EQ(twprint::RemoveAbandonedTempFolders(twprint::kDocumentFolderPrefix), expected);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
  Reap(alive);
}

}  // namespace
}  // namespace tw
