#pragma once
// Form fields of a request as a browser sends them: URL-encoded or multipart bodies, and the URL
// query. Read once per request; uploaded files larger than a few megabytes wait in temporary
// files that go away with the Form.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "httpd/http.h"
#include "httpd/spool_budget.h"
#include "util/error.h"

namespace tw::httpd {

// Limits of the form reader. A URL-encoded body above kMaxURLEncodedBody refuses the request
// (413); multipart text fields above kMaxMultipartValues in total make the whole multipart body
// count as unreadable. Uploads are held in memory up to kMaxMultipartMemory for the request, and no
// single upload above kSpillFileAbove is held in memory at all.
inline constexpr std::int64_t kMaxURLEncodedBody = 10 << 20;
inline constexpr std::int64_t kMaxMultipartMemory = 32 << 20;
inline constexpr std::int64_t kMaxMultipartValues = kMaxMultipartMemory + (10 << 20);
inline constexpr std::int64_t kSpillFileAbove = 10 << 20;
// One multipart part's header: at most this many fields and bytes. A part past either makes the
// whole request refused (400): a browser never sends more than a few short fields.
inline constexpr int kMaxPartHeaderFields = 32;
inline constexpr std::size_t kMaxPartHeaderBytes = 8 * 1024;

// One uploaded file part: its bytes in memory, or a temporary file removed when this goes.
class FormFile {
 public:
  FormFile(std::string fileName, std::string contentType, std::string bytes);
  // `spooled` is the room the file takes of the server's spool, given back with the file.
  FormFile(std::string fileName, std::string contentType, std::filesystem::path spilled, std::int64_t size,
           SpoolBudget::Share spooled = {});
  ~FormFile();
  FormFile(const FormFile&) = delete;
  FormFile& operator=(const FormFile&) = delete;

  // The file name the client gave (never empty: a part without one is a text field).
  const std::string& FileName() const { return fileName_; }
  const std::string& ContentType() const { return contentType_; }
  std::int64_t Size() const { return size_; }
  // Where the bytes wait on disk; empty when they are held in memory.
  const std::filesystem::path& SpilledTo() const { return spilled_; }
  // The whole content. Fails when a spilled file can no longer be read.
  Result<std::string> ReadAll() const;

 private:
  std::string fileName_;
  std::string contentType_;
  std::string bytes_;
  std::filesystem::path spilled_;
  std::int64_t size_ = 0;
  SpoolBudget::Share spooled_;
};

class Form {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  Form() = default;
  Form(Form&&) = default;
  Form& operator=(Form&&) = default;

  // Reads the body of a POST, PUT or PATCH request when it is "application/x-www-form-urlencoded"
  // or "multipart/form-data", and the URL query of every request. A body that can't be parsed
  // adds no fields; the query's fields still count. A body that breaks a limit refuses the
  // request (see Request::RefuseBody). Never fails.
  static Form Read(Request& request);
  // The same from parts, for callers that hold a body already. Uploads spilled to temporary
  // files take their room from `spool` (none: no limit).
  static Form Parse(std::string_view method, std::string_view contentType, std::istream& body,
                    std::string_view rawQuery, SpoolBudget* spool = nullptr);

  // Whether the body broke a limit that refuses the whole request; it then holds no body fields.
  // RefusedFor() says which: kMalformed for a multipart part header past its size, kTooLarge for
  // a URL-encoded body over kMaxURLEncodedBody, kNoRoom for an upload the spool has no room for.
  bool BodyRefused() const { return bodyRefused_ != BodyFault::kNone; }
  BodyFault RefusedFor() const { return bodyRefused_; }

  // The first value of `name` (body values before query values); "" when absent.
  std::string Value(std::string_view name) const;
  // Every value of `name`, body values in the order sent, then query values in theirs. The views
  // live as long as the Form.
  std::vector<std::string_view> Values(std::string_view name) const;
  // The first body value of `name`; the query is not consulted.
  std::string PostValue(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The first uploaded file under `name`; nullptr when there is none.
  const FormFile* File(std::string_view name) const;

  const Fields& BodyFields() const { return body_; }
  const Fields& QueryFields() const { return query_; }

 private:
  // Builds index_ once the fields are in place; a request may carry thousands of fields and each
  // label looks several of them up.
  void Index();
  const std::vector<const std::string*>* Find(std::string_view name) const;

  Fields body_;
  Fields query_;
  BodyFault bodyRefused_ = BodyFault::kNone;
  std::vector<std::pair<std::string, std::unique_ptr<FormFile>>> files_;
  std::unordered_map<std::string_view, std::vector<const std::string*>> index_;
};

// Decodes one URL query component: "+" is a blank and "%XX" the byte XX. Fails on a "%" that is
// not followed by two hexadecimal digits.
Result<std::string> QueryUnescape(std::string_view text);

// The fields of a URL query ("a=1&b=2&a=3") in order. Pairs holding a semicolon or a bad
// escape are skipped; a pair without "=" has the empty value.
Form::Fields ParseQuery(std::string_view query);

}  // namespace tw::httpd
