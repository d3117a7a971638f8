/*
 * Streams a response body made of text pieces and file spans. The constructor adds up the total
 * size, and each read continues from the current piece and the bytes done in it.
 */
#include "shellkit/web/file_body.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace shellkit::web {

FileBody::FileBody(int fd, std::vector<Piece> pieces) : fd_(fd), pieces_(std::move(pieces)) {
  for (const auto& p : pieces_) size_ += p.text.empty() ? p.length : p.text.size();
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

// A call returns bytes from one piece at most, so a short count is not the end. `capacity` must be
// above 0, since a count of 0 means the end.
base::Result<std::size_t> FileBody::read(char* into, std::size_t capacity) {
  while (piece_ < pieces_.size()) {
    const Piece& p = pieces_[piece_];
    const std::uint64_t length = p.text.empty() ? p.length : p.text.size();
    if (done_ >= length) {
      ++piece_;
      done_ = 0;
      continue;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, length - done_));
    if (!p.text.empty()) {
      std::memcpy(into, p.text.data() + done_, n);
      done_ += n;
      return n;
    }
    // pread takes an explicit offset, so spans may lie anywhere in the file.
    ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(p.offset + done_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::err(std::strerror(errno));
    if (got == 0) {  // the file shrank: the answer ends here
      piece_ = pieces_.size();
      return std::size_t{0};
    }
    done_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
  return std::size_t{0};
}

}  // namespace shellkit::web
