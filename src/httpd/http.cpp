#include "httpd/http.h"
#include "httpd/limits.h"
#include "httpd/internal/request_body.h"
#include "util/text.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/URI.h>

#include <algorithm>

namespace tw::httpd {
namespace {

bool ValidCookieValueByte(unsigned char b) { return b > 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

Request::Request(Poco::Net::HTTPServerRequest& http, std::string path, bool secure, ReadDeadline* deadline,
                 SpoolBudget* spool)
    : http_(http),
      path_(std::move(path)),
      secure_(secure),
      deadline_(deadline),
      spool_(spool),
      limit_(kMaxRequestBody) {}

Request::~Request() = default;

const std::string& Request::Method() const { return http_.getMethod(); }

const std::string& Request::RawURI() const { return http_.getURI(); }

std::string Request::RawQuery() const {
  const std::string& uri = http_.getURI();
  auto q = uri.find('?');
  if (q == std::string::npos) return {};
  return uri.substr(q + 1);
}

std::string Request::Header(std::string_view name) const { return http_.get(std::string(name), ""); }

// The first well-formed cookie of that name over all Cookie header lines. Names compare exactly:
// "Alert-Success" is another cookie.
std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (auto it = http_.find("Cookie"); it != http_.end() && util::EqualFold(it->first, "Cookie"); ++it) {
    std::string_view line = it->second;
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = TrimBlanks(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      auto eq = part.find('=');
      if (eq == std::string_view::npos || part.substr(0, eq) != name) continue;
      std::string_view value = part.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      bool valid = true;
      for (unsigned char b : value) valid = valid && ValidCookieValueByte(b);
      if (valid) return std::string(value);
    }
  }
  return std::nullopt;
}

std::istream& Request::Body() {
  // Poco would read such a body until the client closes the connection.
  if (!http_.getChunkedTransferEncoding() && !http_.hasContentLength()) return noBody_;
  if (!body_) body_ = std::make_unique<RequestBody>(http_, kMaxRequestBody, deadline_);
  return *body_;
}

bool Request::FinishBody() {
  std::istream& body = Body();
  char buffer[16 * 1024];
  while (body.read(buffer, sizeof buffer) || body.gcount() > 0) {
  }
  return BodyProblem() == BodyFault::kNone && (!body_ || body_->Complete());
}

void Request::RefuseBody(BodyFault why, std::int64_t limit) {
  if (refused_ != BodyFault::kNone || why == BodyFault::kNone) return;
  refused_ = why;
  limit_ = limit;
}

BodyFault Request::BodyProblem() const {
  if (refused_ != BodyFault::kNone) return refused_;
  return body_ ? body_->Fault() : BodyFault::kNone;
}

std::string Request::ClientAddress() const { return http_.clientAddress().toString(); }

std::string Request::ClientHost() const { return http_.clientAddress().host().toString(); }

bool SafeHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void Reply::SetHeader(std::string_view name, std::string value) {
  DelHeader(name);
  headers_.emplace_back(std::string(name), std::move(value));
}

void Reply::AddHeader(std::string_view name, std::string value) {
  headers_.emplace_back(std::string(name), std::move(value));
}

void Reply::DelHeader(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return util::EqualFold(h.first, name); });
}

std::string Reply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (util::EqualFold(k, name)) return v;
  }
  return {};
}

bool Reply::HasHeader(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(), [&](const auto& h) { return util::EqualFold(h.first, name); });
}

void Reply::SetStatus(int code) {
  if (statusSet_) return;
  status_ = code;
  statusSet_ = true;
}

void Reply::Write(std::string_view bytes) {
  statusSet_ = true;
  body_.append(bytes);
}

void Reply::Redirect(const Request& request, std::string_view location, int code) {
  SetHeader("Location", std::string(location));
  bool hadType = HasHeader("Content-Type");
  const std::string& method = request.Method();
  if (!hadType && (method == "GET" || method == "HEAD")) {
    SetHeader("Content-Type", "text/html; charset=utf-8");
  }
  SetStatus(code);
  if (!hadType && method == "GET") {
    body_ += "<a href=\"" + util::HtmlEscape(location) + "\">" + std::string(StatusText(code)) + "</a>.\n\n";
  }
}

void Reply::Error(std::string_view text, int code) {
  DelHeader("Content-Length");
  SetHeader("Content-Type", "text/plain; charset=utf-8");
  SetHeader("X-Content-Type-Options", "nosniff");
  SetStatus(code);
  body_.append(text);
  body_ += '\n';
}

void Reply::NotFound() { Error("404 page not found", 404); }

std::string_view StatusText(int code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

}  // namespace tw::httpd
