/*
 * Implements ArchiveServer, a test HTTP server that serves one archive at one path, logs every
 * request and can be made to misbehave per request. answer is the handler. Under mutex_ it
 * snapshots the archive, the password and this request's fault, appends the log entry and applies
 * any pending archive change, then builds the reply outside the lock. Replies are 404 for other
 * paths, a refusal with a chosen status, 401 on a password mismatch, 200 with the whole archive,
 * 206 for a range and 416 for an unsatisfiable range. The setters take the same lock, so tests may
 * call them while requests are in flight.
 */
#include "mods/archive_server.hpp"

#include <algorithm>
#include <thread>

namespace corvane::test {

namespace {

// Accepts only a non-empty run of decimal digits; signs, spaces and any other character make it
// fail.
bool parse_number(const std::string& s, std::uint64_t& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// [start, end] inclusive, or nullopt when the range cannot be satisfied.
std::optional<std::pair<std::uint64_t, std::uint64_t>> resolve_range(const std::string& value,
                                                                     std::uint64_t size) {
  // Only a single bytes= range is handled. Text such as 0-1,3-4 fails to parse after the first
  // dash, so the range counts as unsatisfiable.
  if (value.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string spec = value.substr(6);
  auto dash = spec.find('-');
  // Any range over an empty archive is unsatisfiable.
  if (dash == std::string::npos || size == 0) return std::nullopt;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  std::uint64_t start = 0, end = 0;
  // A suffix range -N means the last N bytes: with size 10, bytes=-3 gives [7, 9] and bytes=-20
  // gives [0, 9].
  if (a.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_number(b, suffix) || suffix == 0) return std::nullopt;
    start = suffix >= size ? 0 : size - suffix;
    end = size - 1;
  } else {
    // The start must lie inside the archive. An open end runs to the last byte, and an end past it
    // is clamped: with size 10, bytes=4-50 gives [4, 9].
    if (!parse_number(a, start) || start >= size) return std::nullopt;
    if (b.empty()) {
      end = size - 1;
    } else {
      if (!parse_number(b, end) || end < start) return std::nullopt;
      end = std::min(end, size - 1);
    }
  }
  return std::make_pair(start, end);
}

}  // namespace

// The archive is held through a shared pointer to constant text, so a request keeps the bytes it
// started with even if set_archive swaps them meanwhile.
ArchiveServer::ArchiveServer(std::string archive, std::string path)
    : path_(std::move(path)),
      archive_(std::make_shared<const std::string>(std::move(archive))),
      server_([this](const HttpRequestSeen& r) { return answer(r); }) {}

void ArchiveServer::set_archive(std::string archive) {
  std::lock_guard lock(mutex_);
  archive_ = std::make_shared<const std::string>(std::move(archive));
}

void ArchiveServer::require_password(std::optional<std::string> encoded) {
  std::lock_guard lock(mutex_);
  password_ = std::move(encoded);
}

void ArchiveServer::set_fault(std::function<Fault(std::size_t, const Logged&)> fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

// The change happens when the request at log index index is logged. That request and earlier ones
// still see the old archive, and later ones see the new one.
void ArchiveServer::change_archive_after(std::size_t index, std::string archive) {
  std::lock_guard lock(mutex_);
  change_ = std::make_pair(index, std::move(archive));
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<ArchiveServer::Logged> ArchiveServer::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Sums body_bytes, which counts only the body bytes meant to be sent after any cut.
std::uint64_t ArchiveServer::bytes_sent() const {
  std::uint64_t total = 0;
  for (const auto& l : log()) total += l.body_bytes;
  return total;
}

void ArchiveServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

HttpAnswer ArchiveServer::answer(const HttpRequestSeen& request) {
  // body_bytes starts at 0 and is filled in only when a reply reaches record_bytes. 404, refusals
  // and 416 replies keep 0.
  Logged logged{request.target, request.header("range"), request.header("x-server-password"),
                request.header("user-agent"), 0};
  std::shared_ptr<const std::string> archive;
  std::optional<std::string> password;
  Fault fault;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The index is the request's position in the log since the last clear_log. Both the fault
    // function and change_archive_after key on it.
    index = log_.size();
    archive = archive_;
    password = password_;
    // The fault function sees the request before it is logged and decides how this one request is
    // answered.
    if (fault_) fault = fault_(index, logged);
    log_.push_back(logged);
    if (change_ && change_->first == index) {
      archive_ = std::make_shared<const std::string>(std::move(change_->second));
      change_.reset();
    }
  }
  // The entry is found again by index under the lock, since other requests may have grown log_ in
  // between.
  auto record_bytes = [&](std::size_t n) {
    std::lock_guard lock(mutex_);
    log_[index].body_bytes = n;
  };

  // The delay is slept outside the lock, so other requests are not held up.
  if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
  HttpAnswer out;
  if (request.target != path_) {
    out.status = 404;
    return out;
  }
  // A refusal carries a short text body, which a fault may cut like any other.
  auto refusal = [&](int status) {
    out.status = status;
    out.body = "refused by the test\n";
    out.cut_after = fault.cut_after;
    return out;
  };
  if (fault.status) return refusal(*fault.status);
  // A required password must equal the x-server-password header exactly; a missing header fails as
  // well.
  if (password && logged.password != password) return refusal(401);
  const std::string& bytes = *archive;
  // With ignore_range set, a ranged request still gets the whole archive with status 200.
  if (fault.ignore_range || !logged.range) {
    out.status = 200;
    out.body = bytes;
  } else {
    auto range = resolve_range(*logged.range, bytes.size());
    if (!range) {
      out.status = 416;
      out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
      return out;
    }
    out.status = 206;
    out.body = bytes.substr(range->first, range->second - range->first + 1);
    // omit_content_range and star_total let a test see how a client copes with a missing header or
    // an unknown total.
    if (!fault.omit_content_range)
      out.headers.emplace_back("Content-Range",
                               "bytes " + std::to_string(range->first) + "-" +
                                   std::to_string(range->second) + "/" +
                                   (fault.star_total ? std::string("*")
                                                     : std::to_string(bytes.size())));
  }
  out.cut_after = fault.cut_after;
  // With cut_after set, the count is the body up to the cut: a 100-byte body cut after 40 records
  // 40.
  record_bytes(std::min(out.body.size(), fault.cut_after.value_or(out.body.size())));
  return out;
}

}  // namespace corvane::test
