// Prints through the winspool back end as the Windows build does, run under wine against the
// private cupsd. Checks what it can see itself; run.sh compares the captured label byte for byte.
//   winspool_print.exe QUEUE MARKER      the checks; prints "N passed, M failed"
//   winspool_print.exe --echo-args ...   helper child: writes each argument on a line
//   winspool_print.exe -dPrinted ...     stands in for Ghostscript: the same, then exit status 10
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ghostscript/ghostscript.h"
#include "ghostscript/process.h"
#include "printer/printer.h"
#include "twprint/twprint.h"
#include "util/log.h"
#include "util/pdf.h"

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++passed;
    std::printf("ok   %s\n", what.c_str());
  } else {
    ++failed;
    std::printf("FAIL %s: %s\n", what.c_str(), detail.c_str());
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "[" + l + "]";
  return out;
}

std::string SelfPath() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

// The child side: arguments back one per line, then whether standard input had anything.
int EchoArgs(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
  char c;
  DWORD got = 0;
  BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
  std::printf("stdin:%s\n", read && got > 0 ? "data" : "none");
  std::fflush(stdout);
  std::fprintf(stderr, "to stderr\n");
  return argc - 2;  // the exit status tells the argument count
}

std::string Label(const std::string& marker) {
  return "^XA^FD" + marker + "^FS" + std::string("\x00\x02\xff", 3) + "^XZ";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--echo-args") return EchoArgs(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "-dPrinted") {
    for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 10;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: winspool_print.exe QUEUE MARKER\n");
    return 2;
  }
  std::string queue = argv[1], marker = argv[2];
  using tw::log::Capture;

  {
    auto names = tw::printer::ReadNames();
    bool listed = false;
    if (names) {
      for (const auto& n : *names) listed = listed || n == queue;
    }
    Check(names && listed, "ReadNames lists the queue", names ? Joined(*names) : names.error().what());
  }
  tw::printer::JobId job = 0;
  {
    Capture capture;
    auto printed = tw::twprint::Printer(queue).PrintRaw(Label(marker));
    Check(capture.Messages().empty(), "PrintRaw of a label logs nothing", capture.Text());
    Check(printed && *printed > 0, "PrintRaw gives the job id StartDocPrinter returned",
          printed ? std::to_string(*printed) : printed.error().what());
    if (printed) job = *printed;
  }
  {
    // Once the spooler has passed the job on it forgets it: that reads as gone (the job follower
    // tells printed from deleted by what it saw last). While it still holds it, any state word is
    // a true answer.
    static const std::vector<std::string> kStates = {"pending",  "held",    "processing", "stopped",
                                                     "canceled", "aborted", "completed", "gone"};
    auto status = tw::twprint::GetJobStatus(queue, job);
    bool known = status && std::find(kStates.begin(), kStates.end(), status->state) != kStates.end();
    Check(known, "GetJob reports the job's state", status ? status->state : status.error().what());
    auto gone = tw::twprint::GetJobStatus(queue, 987654);
    Check(gone && gone->state == "gone", "a job no longer queued reads as gone",
          gone ? gone->state : gone.error().what());
    Check(tw::twprint::SpoolerDeletesPrintedJobs(), "winspool counts as a spooler that deletes printed jobs", "");
  }
  {
    auto printers = tw::twprint::GetPrinterStatus();
    bool listed = false, words = true;
    std::string detail;
    if (printers) {
      for (const auto& p : *printers) {
        detail += "[" + p.name + " " + p.state + " jobs=" + std::to_string(p.jobs) + "]";
        listed = listed || p.name == queue;
        words = words && (p.state == "idle" || p.state == "printing" || p.state == "stopped") && p.jobs >= 0;
      }
    } else {
      detail = printers.error().what();
    }
    Check(printers && listed && words, "printer status lists the queue with its state", detail);
  }
  {
    Capture capture;
    auto printed = tw::twprint::Printer("tw_no_such_queue").PrintRaw("^XA^XZ");
    auto messages = capture.Messages();
    std::string prefix = "Open printer, \"tw_no_such_queue\" failed: ";
    Check(messages.size() == 1 && messages[0].starts_with(prefix) && messages[0].size() > prefix.size(),
          "unknown printer logs one line with the system's message", capture.Text());
    Check(!printed && printed.error().what() == "\"tw_no_such_queue\": " + messages.at(0).substr(prefix.size()),
          "unknown printer fails the print with the printer and the system's message",
          printed ? "printed" : printed.error().what());
  }
  {
    auto p = tw::printer::Open(std::string("bad\0name", 8));
    Check(!p && p.error().what() == "invalid argument", "a name with NUL is an invalid argument",
          p ? "opened" : p.error().what());
  }
  {
    auto p = tw::printer::Open(queue);
    bool ok = p.has_value();
    std::string detail;
    if (p) {
      // Out of order: the spooler itself refuses a page before a document.
      auto page = p->StartPage();
      auto close = p->Close();
      ok = close.has_value();
      detail = page ? "page started without a document" : page.error().what();
    }
    Check(ok, "open and close without a document", detail);
  }
  {
    // Quoting for CreateProcess: every element must arrive whole.
    std::vector<std::string> argv2 = {SelfPath(),     "--echo-args",
                                      "a b",          "say \"hi\"",
                                      "C:\\my dir\\", "",
                                      "x\\\"y",       "-sOutputFile=%printer%Zebra ZP 450"};
    auto run = tw::ghostscript::Run(argv2);
    std::string want =
        "a b\nsay \"hi\"\nC:\\my dir\\\n\nx\\\"y\n-sOutputFile=%printer%Zebra ZP 450\nstdin:none\nto stderr\n";
    std::string got = run ? run->output : run.error().what();
    // Windows programs may write "\r\n"; compare without carriage returns.
    std::string plain;
    for (char c : got) {
      if (c != '\r') plain += c;
    }
    Check(run && plain == want, "arguments survive quoting; no input; both streams captured", plain);
    Check(run && run->failure == "exit status 6", "exit status reported", run ? run->failure : "");
  }
  {
    auto run = tw::ghostscript::Run({SelfPath(), "--echo-args", "x"}, tw::ghostscript::Streams::Apart);
    bool ok = run && run->output.find("to stderr") == std::string::npos && run->errors.starts_with("to stderr");
    Check(ok, "standard error kept apart", run ? run->output + "|" + run->errors : run.error().what());
  }
  {
    auto run = tw::ghostscript::Run({"C:\\no\\such\\gswin32c.exe", "-q"});
    Check(!run, "a missing program is a start error", run ? "started" : run.error().what());
  }
  {
    // The document path as Windows runs it, with this program standing in for Ghostscript.
    std::string before = tw::ghostscript::SetProgramForTesting(SelfPath());
    Capture capture;
    auto printed = tw::twprint::Printer("Zebra ZP 450").Print("%PDF-1.4 test");
    tw::ghostscript::SetProgramForTesting(before);
    Check(!printed && printed.error().what() == "\"Zebra ZP 450\": exit status 10",
          "a failed Ghostscript run fails the document with its reason", printed ? "printed" : printed.error().what());
    auto messages = capture.Messages();
    bool ok = messages.size() >= 2 && messages[1] == "Error printing regular (non-raw) document: exit status 10";
    Check(ok, "document print runs the program with the eleven elements", capture.Text());
    std::string text;
    for (char c : capture.Text()) {
      if (c != '\r') text += c;  // the child's text-mode line ends
    }
    auto at = text.find("-sOutputFile=%printer%Zebra ZP 450\n");
    Check(at != std::string::npos, "printer name with blanks arrives as one argument", text);
    size_t fileStart = at == std::string::npos ? 0 : at + std::string("-sOutputFile=%printer%Zebra ZP 450\n").size();
    std::string file = text.substr(fileStart, text.find('\n', fileStart) - fileStart);
    DWORD attrs = GetFileAttributesA(file.c_str());
    Check(file.find("twprint-") != std::string::npos && attrs == INVALID_FILE_ATTRIBUTES,
          "temporary document removed after the run", file);
  }
  Check(tw::util::IsPDFFile("%PDF-1.7") && !tw::util::IsPDFFile(" %PDF-1.7"), "IsPDFFile");

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
