#pragma once
// An answer's body that is read from its file while it is sent, in blocks, so that serving a large file
// (or many parts of one) never holds it in memory.
#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shellkit::web {

class FileBody {
 public:
  // Literal text (a part's header), or `length` bytes of the file from `offset` when `text` is empty.
  struct Piece {
    std::string text;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  // Takes ownership of the open descriptor `fd`.
  FileBody(int fd, std::vector<Piece> pieces);
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  std::uint64_t size() const { return size_; }
  // The next bytes of the body, at most `capacity`: 0 at its end (also when the file was cut short while
  // being sent), or the system's text when reading fails.
  base::Result<std::size_t> read(char* into, std::size_t capacity);

 private:
  int fd_;
  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  std::size_t piece_ = 0;   // the piece being read
  std::uint64_t done_ = 0;  // bytes of that piece already read
};

}  // namespace shellkit::web
