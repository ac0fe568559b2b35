#include "httpd/internal/stream_slots.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <utility>

namespace tw::httpd {

StreamSlots::Slot::~Slot() {
  if (slots_ == nullptr) return;
  std::lock_guard lock(slots_->mu_);
  slots_->open_.erase(id_);
}

std::optional<StreamSlots::Slot> StreamSlots::Take(const Poco::Net::StreamSocket& socket) {
  std::lock_guard lock(mu_);
  if (stopping_ || static_cast<int>(open_.size()) >= capacity_) return std::nullopt;
  int id = nextId_++;
  open_.emplace(id, socket);
  return Slot(*this, id);
}

void StreamSlots::EndAll() {
  std::lock_guard lock(mu_);
  stopping_ = true;
  // On the descriptor: the stream's worker may be inside a send on the same socket, and only the
  // kernel's shutdown is safe beside it. It also ends a send blocked on a client that reads nothing.
  for (auto& [id, socket] : open_) {
#ifdef _WIN32
    ::shutdown(socket.impl()->sockfd(), SD_BOTH);
#else
    ::shutdown(socket.impl()->sockfd(), SHUT_RDWR);
#endif
  }
}

}  // namespace tw::httpd
