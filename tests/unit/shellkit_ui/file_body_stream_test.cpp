// WebKit reads an answer's body through this stream: what it reads is exactly the body, block by block.
#include "shellkit/file_body_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(FileBodyStream, ReadsTheTextsAndFileSpansInOrder) {
  char name[] = "/tmp/velmar-body-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string content;
  // The repeating alphabet shows a span read from a wrong offset as different letters, unless the
  // shift is a multiple of 26.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::unlink(name);

  using Piece = shellkit::web::FileBody::Piece;
  // File spans are given as offset and length. The last one starts at 299990 and takes 10 bytes,
  // so it ends exactly at the end of the file.
  auto body = std::make_shared<shellkit::web::FileBody>(
      fd, std::vector<Piece>{{"head\n"}, {{}, 5, 200000}, {"--"}, {{}, 299990, 10}});
  ASSERT_EQ(body->size(), 5u + 200000u + 2u + 10u);
  GInputStream* stream = shellkit::file_body_stream_new(body);
  body.reset();  // the stream keeps it

  std::string read;
  // The span of 200000 bytes does not fit in one block, so its reading has to resume where the
  // last read stopped, at least three times.
  char block[65536];
  while (true) {
    gssize n = g_input_stream_read(stream, block, sizeof block, nullptr, nullptr);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    read.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(read, "head\n" + content.substr(5, 200000) + "--" + content.substr(299990, 10));
  g_object_unref(stream);
}

}  // namespace
