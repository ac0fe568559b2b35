// "/preview": the labels of a request drawn as pictures, exactly as "/" would print them; nothing
// is printed.

#include <charconv>
#include <cmath>

#include "preview/preview.h"
#include "twprint/twprint.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/pdf.h"
#include "webserver/handlers.h"
#include "webserver/print_labels.h"

namespace tw::webserver {
namespace {

double Number(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) && v > 0 ? v : 0;
}

// The size and resolution a label in the printer's own language is drawn at when its format does
// not say (^PW, ^LL): the form's label_width and label_height in inches at its dpi.
preview::Options RawOptions(const Form& form) {
  preview::Options o;
  o.dpi = static_cast<int>(Number(form.Value("dpi")));
  if (o.dpi > 1200) o.dpi = 0;
  const int dpi = o.dpi ? o.dpi : 203;
  const double width = Number(form.Value("label_width")), height = Number(form.Value("label_height"));
  if (width > 0 && width * dpi <= preview::kMaxSideDots) o.widthDots = static_cast<int>(width * dpi);
  if (height > 0 && height * dpi <= preview::kMaxSideDots) o.heightDots = static_cast<int>(height * dpi);
  return o;
}

// The pictures of one label of the request, appended to `pictures`; the reason when it has none.
Result<void> PreviewOne(std::string_view payload, const Form& form, const std::function<bool()>& gone,
                        std::vector<preview::Picture>& pictures) {
  auto add = [&](std::string_view zpl, const preview::Options& options) -> Result<void> {
    auto drawn = preview::PreviewPictures(zpl, options);
    if (!drawn) return std::unexpected(drawn.error());
    for (auto& picture : *drawn) pictures.push_back(std::move(picture));
    return {};
  };
  if (util::IsPDFFile(payload)) {
    auto labels = twprint::DocumentLabels(payload, gone);
    if (!labels) return std::unexpected(labels.error());
    for (const std::string& label : *labels) {
      if (auto r = add(label, {}); !r) return r;
    }
    return {};
  }
  if (isImageFile(payload)) {
    auto zpl = PictureLabelZPL(payload, form);
    if (!zpl) return std::unexpected(zpl.error());
    return add(*zpl, {});
  }
  return add(payload, RawOptions(form));
}

}  // namespace

void previewLabels(Site&, Request& request, Reply& reply) {
  if (request.Method() == "OPTIONS") return;  // a browser's preflight: the route's headers answer
  if (request.Method() != "POST") {
    reply.SetHeader("Allow", "POST, OPTIONS");
    reply.Error("Method Not Allowed", 405);
    return;
  }
  Form form = Form::Read(request);
  if (request.BodyProblem() != BodyFault::kNone) return;
  std::vector<preview::Picture> pictures;
  const std::function<bool()> gone = [&reply] { return reply.ClientGone(); };
  auto previewValue = [&](std::string_view key, std::string_view value) -> Result<void> {
    std::string payload;
    if (key == "file") {
      payload = readContentsOfFormFile("file", form).value_or("");
    } else {
      auto decoded = util::DecodeBase64(value);
      if (!decoded) return Fail("Label was not valid base64");
      payload = std::move(*decoded);
    }
    if (payload.empty()) return {};
    return PreviewOne(payload, form, gone, pictures);
  };
  for (std::string_view key : kLabelKeys) {
    if (key == "file") {
      if (auto r = previewValue("file", ""); !r) return reply.Error(r.error().what(), 422);
    }
    for (std::string_view value : form.Values(key)) {
      if (auto r = previewValue(key, value); !r) return reply.Error(r.error().what(), 422);
    }
  }
  if (pictures.empty()) {
    reply.Error("Nothing to preview: the request has no label, label[] or file field", 400);
    return;
  }
  if (request.Header("Accept").find("image/png") != std::string::npos &&
      request.Header("Accept").find("application/json") == std::string::npos) {
    reply.SetHeader("Content-Type", "image/png");
    reply.Write(pictures.front().png);
    return;
  }
  reply.SetHeader("Content-Type", "application/json");
  reply.Write(preview::PreviewJson(pictures));
}

}  // namespace tw::webserver
