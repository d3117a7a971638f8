/*
 * Checks the wire form of a launch request: a length of four bytes, high byte first, and then the
 * body. The round trip takes the frame apart in that order and compares the outcome with the
 * request.
 */
#include "shellkit/instance_message.h"

#include <gtest/gtest.h>

namespace {

TEST(InstanceMessage, RoundTripsThroughTheFrame) {
  shellkit::LaunchRequest request{{"/opt/velmar", "--toggle-transcription", "a \"quoted\" arg", "дом"}, "/tmp/a b"};
  auto frame = shellkit::encode_launch_request(request);
  unsigned char header[4];
  std::copy_n(reinterpret_cast<const unsigned char*>(frame.data()), 4, header);
  auto length = shellkit::decode_frame_length(header);
  ASSERT_TRUE(length.ok());
  // The length counts the body alone, without its own four bytes.
  ASSERT_EQ(length.value(), frame.size() - 4);
  auto decoded = shellkit::decode_launch_body(frame.substr(4));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value(), request);
}

TEST(InstanceMessage, LengthLimitIsInclusive) {
  auto header_for = [](std::size_t n) {
    // The casts keep the low eight bits of each shifted value: 258 gives 0, 0, 1, 2.
    return std::array<unsigned char, 4>{static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                        static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  };
  auto at_limit = header_for(shellkit::kMaxLaunchMessageBytes);
  auto over = header_for(shellkit::kMaxLaunchMessageBytes + 1);
  unsigned char a[4], b[4];
  std::copy(at_limit.begin(), at_limit.end(), a);
  std::copy(over.begin(), over.end(), b);
  // No body is passed, so the limit is applied from the header alone.
  EXPECT_TRUE(shellkit::decode_frame_length(a).ok());
  EXPECT_FALSE(shellkit::decode_frame_length(b).ok());
}

}  // namespace
