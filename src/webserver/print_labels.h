#pragma once
// Printing the labels posted to "/": uploads and base64 fields, each classified as a document,
// a picture or a label in the printer's own language.

#include <optional>
#include <string>
#include <string_view>

#include "webserver/form.h"
#include "webserver/http.h"

namespace tw::webserver {

// Prints every label filed under `key`: for "file" the upload first, then one label per value
// of the field, body values before query values.
void printAllLabelsFromFormKey(std::string_view key, const Form& form, Reply& reply);

// Decodes, classifies, prints and counts one label. For "file" the value is ignored and the
// upload is printed. A base64 value that does not decode turns the reply into a 500 error.
void printLabel(std::string_view key, std::string_view value, const Form& form, Reply& reply);

// The bytes of the first upload under `name`; nullopt when there is none or it can't be read.
std::optional<std::string> readContentsOfFormFile(std::string_view name, const Form& form);

// Whether the data sniffs as anything but text, HTML or unknown binary, i.e. goes the image way.
bool isImageFile(std::string_view data);

// Raises labelsPrinted by one and logs the count this increment produced.
void CountPrintedLabel();

// Where a redirect to `target` sends a client whose request path was `requestPath`: a target
// without scheme or host is made absolute against the request path's folder and cleaned.
std::string AbsoluteRedirectTarget(std::string_view requestPath, std::string_view target);

}  // namespace tw::webserver
