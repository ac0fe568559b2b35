#include <fmt/format.h>

#include <optional>

#include "ghostscript/ghostscript.h"
#ifndef _WIN32
#include "ghostscript/render.h"
#endif
#include "printer/printer.h"
#include "twprint/temp_file.h"
#include "twprint/twprint.h"
#include "util/log.h"
#include "util/utf8_path.h"

namespace tw::twprint {
namespace {

// A document's labels as one RAW job named "Tarnwell", opened at the first page and written page
// by page, so that no more than a page is ever held. Failures are logged as PrintRaw logs them and
// come back naming the printer.
class SpoolJob : public ghostscript::LabelJob {
 public:
  explicit SpoolJob(const std::string& name) : name_(name) {}
  ~SpoolJob() override { Cancel(); }

  Result<void> Add(std::string_view label) override {
    if (!printer_) {
      auto p = printer::Open(name_);
      if (!p) {
        log::Printf("Open printer, {} failed: {}", log::Quote(name_), p.error());
        return Failed(p.error().what());
      }
      printer_.emplace(std::move(*p));
      auto job = printer_->StartDocument("Tarnwell", "RAW");
      if (!job) return Step("StartDocument", job.error());
      job_ = *job;
      if (auto r = printer_->StartPage(); !r) return Step("StartPage", r.error());
    }
    auto n = printer_->Write(label);
    if (!n) return Step("Write", n.error());
    if (*n < label.size()) return Step("Write", Error(fmt::format("{} of {} bytes written", *n, label.size())));
    return {};
  }

  Result<std::int64_t> Finish() override {
    if (!printer_ || !job_) return Failed("no page rendered");
    if (auto r = printer_->EndPage(); !r) return Step("EndPage", r.error());
    auto ended = printer_->EndDocument();
    std::int64_t job = *std::exchange(job_, std::nullopt);
    (void)printer_->Close();
    printer_.reset();
    if (!ended) return Step("EndDocument", ended.error());
    return job;
  }

  void Cancel() override {
    if (!printer_) return;
    if (job_) {
      if (auto r = printer_->CancelDocument(); !r) log::Printf("CancelDocument failed: {}", r.error());
      job_.reset();
    }
    (void)printer_->Close();
    printer_.reset();
  }

  // Whether the failure came from the spooler (and so names the printer already).
  bool SpoolerFailed() const { return spoolerFailed_; }

 private:
  std::unexpected<Error> Failed(std::string_view why) {
    spoolerFailed_ = true;
    return Fail(fmt::format("{}: {}", log::Quote(name_), why));
  }
  std::unexpected<Error> Step(std::string_view step, const Error& reason) {
    std::string why = fmt::format("{} failed: {}", step, reason);
    log::Println{why};
    return Failed(why);
  }

  std::string name_;
  std::optional<printer::SpoolerPrinter> printer_;
  std::optional<std::int64_t> job_;
  bool spoolerFailed_ = false;
};

// A document staged for Ghostscript: a folder of its own as its temporary folder (Ghostscript lets
// a document list, read and delete files there, and it must find nothing but itself) holding the
// document. Both go when the object goes: documents carry customer addresses and must not pile up.
struct StagedDocument {
  TempFolder folder;
  TempFile file;
};

Result<StagedDocument> StageDocument(std::string_view data) {
  auto folder = TempFolder::Create(kDocumentFolderPrefix);
  if (!folder) return std::unexpected(folder.error());
  auto file = TempFile::Create(kDocumentFolderPrefix, folder->path());
  if (!file) return std::unexpected(file.error());
  if (auto r = file->Write(data); !r) return std::unexpected(r.error());
  if (auto r = file->Close(); !r) return std::unexpected(r.error());
  return StagedDocument{std::move(*folder), std::move(*file)};
}

}  // namespace

Result<std::optional<JobId>> Printer::Print(std::string_view data, std::function<bool()> abandoned) {
  auto failed = [this](const Error& why) { return Fail(fmt::format("{}: {}", log::Quote(Name), why)); };
  auto staged = StageDocument(data);
  if (!staged) {
    log::Println(staged.error());
    return failed(staged.error());
  }
  ghostscript::DocumentRun run;
  run.abandoned = std::move(abandoned);
  run.tempDir = staged->folder.path();
  // Where Ghostscript renders for us, its pages stream into one raw job of this printer.
  SpoolJob job(Name);
  auto printed = ghostscript::Print(Name, util::PathToUtf8(staged->file.path()), job, run);
  if (!printed && !job.SpoolerFailed()) return failed(printed.error());
  return printed;
}

Result<std::vector<std::string>> DocumentLabels(std::string_view data, std::function<bool()> abandoned) {
#ifdef _WIN32
  // Windows prints documents through the printer's own driver: there are no labels to show.
  (void)data, (void)abandoned;
  return Fail("documents are previewed on Linux only, where they print as labels");
#else
  auto staged = StageDocument(data);
  if (!staged) return std::unexpected(staged.error());
  ghostscript::DocumentRun run;
  run.abandoned = std::move(abandoned);
  run.tempDir = staged->folder.path();
  std::vector<std::string> labels;
  auto rendered = ghostscript::RenderLabels(
      util::PathToUtf8(staged->file.path()),
      [&](std::string_view label) -> Result<void> {
        labels.emplace_back(label);
        return {};
      },
      run);
  if (!rendered) return std::unexpected(rendered.error());
  return labels;
#endif
}

}  // namespace tw::twprint
