#pragma once
// Printing the labels posted to "/": uploads and base64 fields, each classified as a document,
// a picture or a label in the printer's own language.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/names.h"
#include "webserver/site.h"

namespace tw::webserver {

// What the labels of one request came to, for the reply. Labels that failed do not stop the
// others: each is listed.
struct LabelOutcomes {
  std::vector<std::string> jobs;      // the service's job ids of the labels the spooler took, in print order
  std::vector<std::string> failures;  // one reply line per failed label
  int status = 0;                     // 0 while every label printed; else 500 (bad base64, which wins) or 502
  // A problem the printer reports right now (e.g. "media-out"): the labels wait in it.
  std::string printerProblem;
  // Whether the client that sent the labels has hung up: a document stops rendering then.
  std::function<bool()> clientGone;

  // The stable keyword of the first failure for the `Tarnwell-Error` header (a bad label's wins).
  std::string error;

  void Fail(std::string line, int code, std::string_view keyword);
  // Writes the outcome: one `Tarnwell-Job` header listing the printed jobs' ids (comma-separated,
  // in print order), `Tarnwell-Printer-Problem` when the printer reports one, and for any failure
  // an error reply with one line per failed label.
  void Apply(Reply& reply) const;
};

// Prints every label filed under `key`: for "file" the upload first, then one label per value
// of the field, body values before query values.
void printAllLabelsFromFormKey(Site& site, std::string_view key, const Form& form, LabelOutcomes& outcomes);

// Decodes, classifies, prints and counts one label. For "file" the value is ignored and the
// upload is printed. A base64 value that does not decode fails with 500, a print the spooler did
// not take (or a picture that does not decode) with 502 and "Printing failed: " and the reason.
// Only a label the spooler took is counted.
void printLabel(Site& site, std::string_view key, std::string_view value, const Form& form, LabelOutcomes& outcomes);

// The bytes of the first upload under `name`; nullopt when there is none or it can't be read.
std::optional<std::string> readContentsOfFormFile(std::string_view name, const Form& form);

// The `Tarnwell-Error` keyword of a print the spooler did not take, from its reason:
// printer-not-found, printer-rejecting, printer-stopped, spooler-down, or printing-failed.
std::string_view SpoolerErrorKeyword(std::string_view reason);

// Whether the form has a label, label[] or file field with something in it.
bool HasAnythingToPrint(const Form& form);

// The labels of one request, in the order they print: the upload, then "label[]", then "label".
inline constexpr std::string_view kLabelKeys[] = {"file", "label[]", "label"};

// The ZPL label a picture prints as, placed by the form's picture options (label_width,
// label_height, dpi, starting_point_x/y, auto_crop); the decoder's reason when it isn't a picture.
Result<std::string> PictureLabelZPL(std::string_view payload, const Form& form);

// Whether the data sniffs as anything but text, HTML or unknown binary, i.e. goes the image way.
bool isImageFile(std::string_view data);

// Raises the site's count of labels printed by `labels` and logs the count this produced.
void CountPrintedLabels(Site& site, int labels);

// Where a redirect to `target` sends a client whose request path was `requestPath`: a target
// without scheme or host is made absolute against the request path's folder and cleaned.
std::string AbsoluteRedirectTarget(std::string_view requestPath, std::string_view target);

}  // namespace tw::webserver
