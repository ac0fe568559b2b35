#include "webserver/print_labels.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "twprint/twprint.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/pdf.h"
#include "util/sniff.h"
#include "util/text.h"
#include "webserver/handlers.h"
#include "webserver/job_records.h"
#include "webserver/recent_jobs.h"
#include "webserver/redirect_target.h"
#include "httpd/path.h"
#include "zpl/decode.h"
#include "zpl/image.h"

namespace tw::webserver {
namespace {

// How long the answer waits for the printer's own status, and how long a job is followed.
constexpr auto kDeviceWait = std::chrono::milliseconds(500);
constexpr auto kFollowJob = std::chrono::minutes(3);

// Image placement read from the form; numbers that don't parse count as 0.
struct ImageOptions {
  double labelWidth = 0;
  double labelHeight = 0;
  int dpi = 0;
  std::optional<zpl::position> startingPoint;
  bool autoCrop = false;
};

// A decimal number as a form sends it ("4", "+2.5", "1e1"). Infinities and NaN count as not
// parsed: a label size needs a finite number of dots.
double ParseReal(std::string_view s) {
  if (s.starts_with('+') && s.size() > 1 && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

int ParseInt(std::string_view s) {
  if (s.starts_with('+') && s.size() > 1 && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

ImageOptions ReadImageOptions(const Form& form) {
  ImageOptions o;
  o.labelWidth = ParseReal(form.Value("label_width"));
  o.labelHeight = ParseReal(form.Value("label_height"));
  o.dpi = ParseInt(form.Value("dpi"));
  std::string x = form.Value("starting_point_x");
  std::string y = form.Value("starting_point_y");
  if (!x.empty() && !y.empty()) o.startingPoint = zpl::position{ParseInt(x), ParseInt(y)};
  o.autoCrop = !form.Value("auto_crop").empty();
  return o;
}

// The ZPL of a picture label, or the decoder's reason when the bytes don't decode as a picture.
Result<std::string> ImageLabelZPL(std::string_view payload, const ImageOptions& o) {
  zpl::ImageLabel label = zpl::NewImageLabel(payload, o.labelWidth, o.labelHeight, o.dpi);
  if (!label.Image) {
    // Only the failure path asks again, for the decoder's own words.
    auto decoded = zpl::DecodeImage(payload);
    return Fail(decoded ? std::string("picture could not be decoded") : decoded.error().what());
  }
  // Carrier labels come as a full 4x6 sheet with a white margin; trimmed to their ink they fill
  // the label instead of being shrunk with the margin.
  if (zpl::LooksLikeUPSImageLabel(*label.Image)) {
    zpl::Bitmap trimmed = zpl::TrimWhitespace(*label.Image);
    if (zpl::FourXsixRatio(trimmed.Width(), trimmed.Height())) label.Image = std::move(trimmed);
  }
  if (o.autoCrop) label.Image = zpl::TrimWhitespace(*label.Image);
  zpl::FitImage(label);
  if (o.startingPoint) {
    label.StartingPosition = *o.startingPoint;
  } else {
    zpl::CenterImage(label);
  }
  return zpl::ZPL(label);
}

}  // namespace

Result<std::string> PictureLabelZPL(std::string_view payload, const Form& form) {
  return ImageLabelZPL(payload, ReadImageOptions(form));
}

namespace {

bool HasSchemeOrHost(std::string_view target) {
  if (target.starts_with("//")) return true;
  if (target.empty() || !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (char c : target) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

void CountPrintedLabels(Site& site, int labels) {
  std::int64_t count = site.labelsPrinted.fetch_add(labels) + labels;
  log::Printf("Number of labels printed increased to: {}", count);
}

std::string AbsoluteRedirectTarget(std::string_view requestPath, std::string_view target) {
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) return std::string(target);  // not a URL: passed on as it is
  }
  if (HasSchemeOrHost(target)) return std::string(target);
  std::string url(target);
  if (url.empty() || url[0] != '/') {
    std::string_view dir = requestPath.empty() ? std::string_view("/") : requestPath;
    dir = dir.substr(0, dir.rfind('/') + 1);
    url = std::string(dir) + url;
  }
  std::string query;
  if (auto q = url.find('?'); q != std::string::npos) {
    query = url.substr(q);
    url.resize(q);
  }
  bool trailing = url.ends_with('/');
  url = httpd::CleanSlashPath(url);
  if (trailing && !url.ends_with('/')) url += '/';
  return url + query;
}

bool isImageFile(std::string_view data) {
  std::string type = util::DetectContentType(data);
  return type.find("text/plain") == std::string::npos && type.find("text/html") == std::string::npos &&
         type.find("application/octet-stream") == std::string::npos;
}

std::optional<std::string> readContentsOfFormFile(std::string_view name, const Form& form) {
  const httpd::FormFile* file = form.File(name);
  if (file == nullptr) return std::nullopt;
  auto bytes = file->ReadAll();
  if (!bytes) {
    log::Println(bytes.error().message);
    return std::nullopt;
  }
  return std::move(*bytes);
}

void LabelOutcomes::Fail(std::string line, int code, std::string_view keyword) {
  failures.push_back(std::move(line));
  // A bad request (500) outranks a printer that failed (502).
  if (status != 500) status = code;
  if (error.empty() || code == 500) error = keyword;
}

std::string_view SpoolerErrorKeyword(std::string_view reason) {
  const std::string text = util::AsciiLower(reason);
  auto has = [&](std::string_view words) { return text.find(words) != std::string::npos; };
  if (has("does not exist") || has("printer name is invalid") || has("not found")) return "printer-not-found";
  if (has("not accepting")) return "printer-rejecting";
  if (has("stopped") || has("paused")) return "printer-stopped";
  if (has("cannot connect") || has("connection refused") || has("print server") || has("spooler")) {
    return "spooler-down";
  }
  return "printing-failed";
}

void LabelOutcomes::Apply(Reply& reply) const {
  // One header listing every id: a request of hundreds of labels would otherwise exceed what
  // common clients accept in header lines.
  if (!printerProblem.empty()) reply.SetHeader("Tarnwell-Printer-Problem", printerProblem);
  if (!jobs.empty()) {
    std::string ids;
    for (const auto& id : jobs) ids += (ids.empty() ? "" : ", ") + id;
    reply.SetHeader("Tarnwell-Job", std::move(ids));
  }
  if (status == 0) return;
  if (!error.empty()) reply.SetHeader("Tarnwell-Error", error);
  std::string text;
  for (const auto& line : failures) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  reply.Error(text, status);
}

namespace {

// The printer a request's labels go to: its form's choice, else the configured one.
std::string RequestPrinter(const Site& site, const Form& form) {
  std::string chosen = form.Value("printer");
  return chosen.empty() ? site.config.Printer() : chosen;
}

// After a job went to `printer`: the printer is followed until the job is confirmed, and a problem
// it reports now goes into the answer (the label prints once it is fixed).
void AfterPrint(Site& site, const std::string& printer, std::string_view bytes, LabelOutcomes& outcomes) {
  site.devices.Printed(printer, bytes);
  site.devices.Refresh(printer);
  site.devices.WatchUntil(printer, std::chrono::steady_clock::now() + kFollowJob);
  if (auto device = site.devices.Status(printer, kDeviceWait); device && !device->errors.empty()) {
    outcomes.printerProblem = device->errors.front();
  }
}

// The bytes of one label of the form: the upload for "file", else the value decoded from base64.
// "" when there is nothing to print; nullopt (and the failure noted) when the value is not base64.
std::optional<std::string> LabelBytes(std::string_view key, std::string_view value, const Form& form,
                                      LabelOutcomes& outcomes) {
  if (key == "file") return readContentsOfFormFile("file", form).value_or("");
  auto decoded = util::DecodeBase64(value);
  if (!decoded) {
    log::Println("Unable to decode label");
    outcomes.Fail("Label was not valid base64", 500, "bad-label");
    return std::nullopt;
  }
  return std::move(*decoded);
}

// Every label of the form as one job for one printer, in print order. Nothing prints unless every
// label can: a batch that went out with a hole in it would be worse than none.
void printTogether(Site& site, const Form& form, LabelOutcomes& outcomes) {
  const ImageOptions options = ReadImageOptions(form);
  std::string batch;
  int count = 0;
  auto add = [&](std::string_view key, std::string_view value) {
    std::optional<std::string> payload = LabelBytes(key, value, form, outcomes);
    if (!payload || payload->empty()) return;
    if (util::IsPDFFile(*payload)) {
      outcomes.Fail("Documents print as jobs of their own: send them without \"together\"", 400, "bad-label");
      return;
    }
    if (isImageFile(*payload)) {
      auto zpl = ImageLabelZPL(*payload, options);
      if (!zpl) {
        outcomes.Fail("Printing failed: " + zpl.error().what(), 502, "bad-label");
        return;
      }
      batch += *zpl;
    } else {
      batch += *payload;
    }
    ++count;
  };
  for (std::string_view key : kLabelKeys) {
    if (key == "file") add("file", "");
    for (std::string_view value : form.Values(key)) add(key, value);
    if (key != "file" && form.File(key) != nullptr) {
      if (auto text = readContentsOfFormFile(key, form)) add(key, *text);
    }
  }
  if (outcomes.status != 0 || count == 0) return;
  const std::string printer = RequestPrinter(site, form);
  log::Printf("Sending {} labels as one job to printer: `{}`", count, printer);
  auto printed = twprint::Printer(printer).PrintRaw(batch);
  if (!printed) {
    outcomes.Fail("Printing failed: " + printed.error().what(), 502, SpoolerErrorKeyword(printed.error().what()));
    return;
  }
  CountPrintedLabels(site, count);
  outcomes.jobs.push_back(RecordJob(site, printer, *printed, count, "web", batch));
  AfterPrint(site, printer, batch, outcomes);
}

}  // namespace

void printLabel(Site& site, std::string_view key, std::string_view value, const Form& form,
                LabelOutcomes& outcomes) {
  const std::string printer = RequestPrinter(site, form);
  std::optional<std::string> decoded = LabelBytes(key, value, form, outcomes);
  if (!decoded || decoded->empty()) return;
  const std::string& payload = *decoded;

  twprint::Printer target(printer);
  Result<std::optional<twprint::JobId>> printed;
  std::string sent;  // the bytes the printer gets, where the service makes them
  if (util::IsPDFFile(payload)) {
    log::Println("Detected PDF, sending to printer without raw option");
    // A document can keep Ghostscript busy for minutes; once the client has left nobody waits.
    printed = target.Print(payload, outcomes.clientGone);
  } else if (isImageFile(payload)) {
    log::Println("Detected graphic image, converting to 4x6");
    auto zpl = ImageLabelZPL(payload, ReadImageOptions(form));
    // A picture that doesn't decode has nothing to print; the request's other labels go on.
    if (!zpl) {
      outcomes.Fail("Printing failed: " + zpl.error().what(), 502, "bad-label");
      return;
    }
    log::Printf("{}", *zpl);
    printed = target.PrintRaw(*zpl);
    sent = std::move(*zpl);
  } else {
    log::Printf("{}", payload);
    printed = target.PrintRaw(payload);
    sent = payload;
  }
  if (!printed) {
    outcomes.Fail("Printing failed: " + printed.error().what(), 502, SpoolerErrorKeyword(printed.error().what()));
    return;
  }
  CountPrintedLabels(site, 1);
  // A document the printer's driver rendered has no job of ours to follow. One Ghostscript
  // rendered streamed into the job page by page and was never held whole: it is not kept for
  // printing again (`sent` is empty).
  if (*printed) {
    std::optional<std::string_view> kept;
    if (!sent.empty()) kept = sent;
    outcomes.jobs.push_back(RecordJob(site, printer, **printed, 1, "web", kept));
  }
  AfterPrint(site, printer, sent, outcomes);
}

void printAllLabelsFromFormKey(Site& site, std::string_view key, const Form& form, LabelOutcomes& outcomes) {
  if (key == "file") printLabel(site, "file", "", form, outcomes);
  for (std::string_view value : form.Values(key)) printLabel(site, key, value, form, outcomes);
  // A label uploaded as a file under a label field ("curl -F label=@label.b64") holds what the
  // field would hold, base64 text, and prints the same way.
  if (key != "file" && form.File(key) != nullptr) {
    if (auto text = readContentsOfFormFile(key, form)) printLabel(site, key, *text, form, outcomes);
  }
}

bool HasAnythingToPrint(const Form& form) {
  for (std::string_view key : kLabelKeys) {
    if (form.File(key) != nullptr) return true;
    for (std::string_view value : form.Values(key)) {
      if (!value.empty()) return true;
    }
  }
  return false;
}

void printPost(Site& site, Request& request, Reply& reply) {
  Form form = Form::Read(request);
  // A request refused for its body prints none of its labels; the server answers the refusal.
  if (request.BodyProblem() != BodyFault::kNone) return;
  // A request with nothing to print is a mistake of the sender's (a misspelt field, an empty
  // box), not a success.
  if (!HasAnythingToPrint(form)) {
    reply.SetHeader("Tarnwell-Error", "nothing-to-print");
    reply.Error("Nothing to print: the request has no label, label[] or file field", 400);
    return;
  }
  LabelOutcomes outcomes;
  outcomes.clientGone = [&reply] { return reply.ClientGone(); };
  if (!form.Value("together").empty()) {
    printTogether(site, form, outcomes);
  } else {
    for (std::string_view key : kLabelKeys) printAllLabelsFromFormKey(site, key, form, outcomes);
  }
  outcomes.Apply(reply);
  // Once a label failed the reply is an error; a redirect can no longer replace it.
  std::string redirect = form.Value("redirect_url");
  if (!redirect.empty() && !reply.StatusSet()) {
    // Any page may print, so the browser goes only to this service or a host it goes by; a line
    // break would also end the Location header and start headers of the sender's choosing.
    if (!isAllowedRedirect(site.config, redirect)) {
      log::Printf("Refused redirect_url from {}: not this service or one of its hosts", request.ClientAddress());
      reply.Error("Bad redirect_url", 400);
      return;
    }
    reply.Redirect(request, AbsoluteRedirectTarget(request.Path(), redirect), 302);
  }
}

}  // namespace tw::webserver
