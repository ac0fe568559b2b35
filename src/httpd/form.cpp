#include "httpd/form.h"

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/NetException.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "util/log.h"
#include "util/open_file.h"
#include "util/utf8_path.h"
#include "httpd/internal/hex_digit.h"
#include "util/text.h"

namespace tw::httpd {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view contentType) {
  return util::AsciiLower(Trim(contentType.substr(0, contentType.find(';'))));
}

// Reads at most `limit` bytes of `in` into `out`; returns how many were read.
std::int64_t ReadUpTo(std::istream& in, std::string& out, std::int64_t limit) {
  char buf[kChunk];
  std::int64_t total = 0;
  while (total < limit && in) {
    auto want = static_cast<std::streamsize>(std::min<std::int64_t>(kChunk, limit - total));
    in.read(buf, want);
    auto got = in.gcount();
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    total += got;
  }
  return total;
}

// A new file in the temporary folder, created exclusively so that nothing planted under the same
// name is followed or reused.
using util::FilePtr;

Result<std::pair<std::filesystem::path, FilePtr>> CreateSpillFile() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail(ec.message());
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = dir / fmt::format("tw-upload-{:08x}{:08x}", random(), random());
    if (std::FILE* f = util::CreateNewFile(path)) return std::pair{path, FilePtr(f)};
  }
  return Fail("cannot create a temporary file in " + util::PathToUtf8(dir));
}

// The body as the multipart reader takes it, with a byte budget for each part's header: the
// reader parses a part's header fields straight from this stream and would take any number of
// lines. While a budget is set the stream ends once it is spent, and Exceeded() tells that more
// was there.
class PartHeaderBudget : public std::streambuf {
 public:
  explicit PartHeaderBudget(std::istream& body) : source_(*body.rdbuf()) { setg(buffer_, buffer_, buffer_); }

  void Limit(std::size_t bytes) {
    limited_ = true;
    left_ = bytes;
    setg(eback(), gptr(), gptr());
    Expose();
  }
  void Release() {
    limited_ = false;
    setg(eback(), gptr(), end_);
  }
  bool Exceeded() const { return exceeded_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (gptr() == end_) {
      std::streamsize n = source_.sgetn(buffer_, sizeof buffer_);
      if (n <= 0) return traits_type::eof();
      end_ = buffer_ + n;
      setg(buffer_, buffer_, buffer_);
    }
    if (limited_ && left_ == 0) {
      exceeded_ = true;
      return traits_type::eof();
    }
    Expose();
    return traits_type::to_int_type(*gptr());
  }

 private:
  // Shows the reader what it may take of the buffered bytes.
  void Expose() {
    std::size_t held = static_cast<std::size_t>(end_ - gptr());
    std::size_t shown = static_cast<std::size_t>(egptr() - gptr());
    if (!limited_) {
      setg(eback(), gptr(), end_);
      return;
    }
    std::size_t more = std::min(held - shown, left_);
    left_ -= more;
    setg(eback(), gptr(), egptr() + more);
  }

  std::streambuf& source_;
  bool limited_ = false;
  bool exceeded_ = false;
  std::size_t left_ = 0;  // bytes the header may still take beyond what is shown
  char* end_ = buffer_;
  char buffer_[kChunk];
};

// A part's header over its field count or size: the request is refused rather than read in part.
struct PartHeaderTooLarge : std::runtime_error {
  PartHeaderTooLarge() : std::runtime_error("multipart: part header too large") {}
};

// An upload the spool has no room for now.
struct SpoolFull : std::runtime_error {
  SpoolFull() : std::runtime_error("multipart: no room to spill the upload") {}
};

// Collects the parts of a multipart/form-data body. Text fields are held in memory within a
// total; uploads stay in memory while they are small and the request's memory allows, and are
// otherwise streamed to a temporary file.
class MultipartCollector {
 public:
  explicit MultipartCollector(SpoolBudget* spool) : spool_(spool) {}

  // Throws (Poco or std) on a malformed body or a limit exceeded; the caller drops everything.
  void Read(std::istream& rawBody, const std::string& boundary) {
    PartHeaderBudget budget(rawBody);
    std::istream body(&budget);
    Poco::Net::MultipartReader reader(body, boundary);
    bool sawParts = false;
    while (reader.hasNextPart()) {
      // Poco's part reader reads the body through its buffer and may never set eof on the
      // stream: a body ending in byte 0xFF without a closing boundary made it offer empty parts
      // for ever. Nothing left means the body was cut off.
      if (sawParts && body.rdbuf()->sgetc() == std::char_traits<char>::eof()) break;
      Poco::Net::MessageHeader header;
      header.setFieldLimit(kMaxPartHeaderFields);
      budget.Limit(kMaxPartHeaderBytes);
      try {
        reader.nextPart(header);
      } catch (const Poco::Net::MultipartException&) {
        if (budget.Exceeded()) throw PartHeaderTooLarge();
        throw;  // no boundary: a malformed body, which reads as no fields
      } catch (const Poco::Net::MessageException&) {
        throw PartHeaderTooLarge();  // too many fields, or one too long
      }
      if (budget.Exceeded()) throw PartHeaderTooLarge();
      budget.Release();
      sawParts = true;
      std::string disposition;
      Poco::Net::NameValueCollection params;
      Poco::Net::MessageHeader::splitParameters(header.get("Content-Disposition", ""), disposition, params);
      std::string name = util::AsciiLower(Trim(disposition)) == "form-data" ? params.get("name", "") : "";
      if (name.empty()) {
        Drain(reader.stream());
        continue;
      }
      std::string fileName = params.get("filename", "");
      if (fileName.empty()) {
        ReadValue(reader.stream(), std::move(name));
      } else {
        ReadFile(reader.stream(), std::move(name), std::move(fileName), header.get("Content-Type", ""));
      }
    }
    // A body cut off before its closing boundary is as unreadable as a malformed one.
    auto* last = dynamic_cast<Poco::Net::MultipartIOS*>(&reader.stream());
    if (sawParts && (last == nullptr || !last->lastPart())) throw std::runtime_error("multipart: unexpected EOF");
  }

  Form::Fields values;
  std::vector<std::pair<std::string, std::unique_ptr<FormFile>>> files;

 private:
  static void Drain(std::istream& in) {
    char buf[kChunk];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    }
  }

  void ReadValue(std::istream& in, std::string name) {
    std::string value;
    valueBudget_ -= ReadUpTo(in, value, valueBudget_ + 1);
    if (valueBudget_ < 0) throw std::length_error("multipart: message too large");
    values.emplace_back(std::move(name), std::move(value));
  }

  void ReadFile(std::istream& in, std::string name, std::string fileName, std::string contentType) {
    std::int64_t keepLimit = std::min(memoryBudget_, kSpillFileAbove);
    std::string bytes;
    std::int64_t n = ReadUpTo(in, bytes, keepLimit + 1);
    if (n <= keepLimit) {
      memoryBudget_ -= n;
      files.emplace_back(std::move(name),
                         std::make_unique<FormFile>(std::move(fileName), std::move(contentType), std::move(bytes)));
      return;
    }
    auto spill = CreateSpillFile();
    if (!spill) throw std::runtime_error(spill.error().message);
    const std::filesystem::path path = spill->first;
    SpillGuard guard{path};
    FilePtr file = std::move(spill->second);  // closed before the guard removes the file
    SpoolBudget::Share spooled(spool_);
    std::int64_t size = 0;
    auto write = [&](const char* data, std::size_t len) {
      if (!spooled.Grow(static_cast<std::int64_t>(len))) throw SpoolFull();
      if (std::fwrite(data, 1, len, file.get()) != len) throw std::runtime_error("writing upload to disk failed");
      size += static_cast<std::int64_t>(len);
    };
    write(bytes.data(), bytes.size());
    std::string().swap(bytes);
    char buf[kChunk];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) write(buf, static_cast<std::size_t>(in.gcount()));
    if (std::fflush(file.get()) != 0) throw std::runtime_error("writing upload to disk failed");
    file.reset();
    files.emplace_back(std::move(name), std::make_unique<FormFile>(std::move(fileName), std::move(contentType), path,
                                                                   size, std::move(spooled)));
    guard.path.clear();  // the FormFile removes it from now on
  }

  // Removes a half-written temporary file when reading the part fails.
  struct SpillGuard {
    std::filesystem::path path;
    ~SpillGuard() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove(path, ec);
    }
  };

  SpoolBudget* spool_;
  std::int64_t valueBudget_ = kMaxMultipartValues;
  std::int64_t memoryBudget_ = kMaxMultipartMemory;
};

}  // namespace

FormFile::FormFile(std::string fileName, std::string contentType, std::string bytes)
    : fileName_(std::move(fileName)),
      contentType_(std::move(contentType)),
      bytes_(std::move(bytes)),
      size_(static_cast<std::int64_t>(bytes_.size())) {}

FormFile::FormFile(std::string fileName, std::string contentType, std::filesystem::path spilled, std::int64_t size,
                   SpoolBudget::Share spooled)
    : fileName_(std::move(fileName)),
      contentType_(std::move(contentType)),
      spilled_(std::move(spilled)),
      size_(size),
      spooled_(std::move(spooled)) {}

FormFile::~FormFile() {
  if (!spilled_.empty()) {
    std::error_code ec;
    std::filesystem::remove(spilled_, ec);
  }
}

Result<std::string> FormFile::ReadAll() const {
  if (spilled_.empty()) return bytes_;
  std::ifstream in(spilled_, std::ios::binary);
  if (!in) return Fail("open " + util::PathToUtf8(spilled_) + ": cannot read the uploaded file");
  std::string out;
  out.reserve(static_cast<std::size_t>(size_));
  ReadUpTo(in, out, INT64_MAX);
  if (in.bad()) return Fail("read " + util::PathToUtf8(spilled_) + ": cannot read the uploaded file");
  return out;
}

Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Copy the run up to the next byte that needs decoding in one go: a label's base64 is
    // thousands of plain bytes.
    std::size_t plain = i;
    while (plain < text.size() && text[plain] != '+' && text[plain] != '%') ++plain;
    out.append(text.substr(i, plain - i));
    if (plain == text.size()) break;
    i = plain;
    if (text[i] == '+') {
      out += ' ';
    } else {
      bool complete = i + 2 < text.size();
      int hi = complete ? HexValue(text[i + 1]) : -1;
      int lo = complete ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        std::string_view bad = text.substr(i, 3);
        return Fail(fmt::format("invalid URL escape {}", log::Quote(bad)));
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

Form::Fields ParseQuery(std::string_view query) {
  Form::Fields fields;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) continue;
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) continue;
    fields.emplace_back(std::move(*key), std::move(*value));
  }
  return fields;
}

Form Form::Read(Request& request) {
  Form form =
      Parse(request.Method(), request.Header("Content-Type"), request.Body(), request.RawQuery(), request.Spool());
  request.RefuseBody(form.RefusedFor(),
                     form.RefusedFor() == BodyFault::kTooLarge ? kMaxURLEncodedBody : kMaxRequestBody);
  // A body cut off by a framing error or the size limit would give the fields of its first part.
  if (request.BodyProblem() != BodyFault::kNone) {
    form.body_.clear();
    form.files_.clear();
    form.Index();
  }
  return form;
}

Form Form::Parse(std::string_view method, std::string_view contentType, std::istream& body, std::string_view rawQuery,
                 SpoolBudget* spool) {
  Form form;
  if (method == "POST" || method == "PUT" || method == "PATCH") {
    std::string type = MediaType(contentType);
    if (type == "application/x-www-form-urlencoded") {
      std::string text;
      if (ReadUpTo(body, text, kMaxURLEncodedBody + 1) <= kMaxURLEncodedBody) {
        form.body_ = ParseQuery(text);
      } else {
        form.bodyRefused_ = BodyFault::kTooLarge;
      }
    } else if (type == "multipart/form-data") {
      std::string ignored;
      Poco::Net::NameValueCollection params;
      Poco::Net::MessageHeader::splitParameters(std::string(contentType), ignored, params);
      std::string boundary = params.get("boundary", "");
      if (!boundary.empty()) {
        MultipartCollector parts(spool);
        try {
          parts.Read(body, boundary);
          form.body_ = std::move(parts.values);
          form.files_ = std::move(parts.files);
        } catch (const PartHeaderTooLarge&) {
          form.bodyRefused_ = BodyFault::kMalformed;
        } catch (const SpoolFull&) {
          form.bodyRefused_ = BodyFault::kNoRoom;
        } catch (const Poco::Exception&) {
        } catch (const std::exception&) {
        }
      }
    }
  }
  form.query_ = ParseQuery(rawQuery);
  form.Index();
  return form;
}

void Form::Index() {
  index_.clear();
  for (const auto* fields : {&body_, &query_}) {
    for (const auto& [k, v] : *fields) index_[k].push_back(&v);
  }
}

const std::vector<const std::string*>* Form::Find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &it->second;
}

std::string Form::Value(std::string_view name) const {
  const auto* values = Find(name);
  return values ? *values->front() : std::string();
}

std::vector<std::string_view> Form::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  if (const auto* values = Find(name)) {
    for (const std::string* v : *values) out.emplace_back(*v);
  }
  return out;
}

std::string Form::PostValue(std::string_view name) const {
  for (const auto& [k, v] : body_) {
    if (k == name) return v;
  }
  return {};
}

bool Form::Has(std::string_view name) const { return Find(name) != nullptr; }

const FormFile* Form::File(std::string_view name) const {
  for (const auto& [k, f] : files_) {
    if (k == name) return f.get();
  }
  return nullptr;
}

}  // namespace tw::httpd
