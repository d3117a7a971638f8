#include "shellkit/app_state.h"

#include <gtest/gtest.h>

namespace shellkit {
namespace {

struct Flags {
  int value;
};
struct Other {};

TEST(AppState, FirstRegistrationOfATypeWins) {
  AppState state;
  EXPECT_FALSE(state.try_get<Flags>());
  EXPECT_TRUE(state.manage(std::make_shared<Flags>(Flags{1})));
  EXPECT_FALSE(state.manage(std::make_shared<Flags>(Flags{2})));
  EXPECT_EQ(state.try_get<Flags>()->value, 1);
  EXPECT_FALSE(state.try_get<Other>());
}

}  // namespace
}  // namespace shellkit
