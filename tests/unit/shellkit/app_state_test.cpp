/*
 * Checks a registry that holds one object per type: the first object managed for a type is kept, a
 * lookup of an absent type comes back empty, and teardown runs in reverse order of registration.
 * That order is seen from inside the destructors, as the recording objects keep a reference to the
 * state and query it while it is being emptied.
 */
#include "shellkit/app_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Each object records, as it goes, what the state still held: the later ones go first, and a destructor that
// looks the state up neither deadlocks nor finds itself.
struct Recorder {
  Recorder(AppState& owner, std::vector<std::string>& lines, std::string label)
      : state(owner), log(lines), name(std::move(label)) {}
  ~Recorder() { log.push_back(name + (state.try_get<Flags>() ? " with flags" : " without flags")); }
  AppState& state;
  std::vector<std::string>& log;
  std::string name;
};
struct First : Recorder {
  using Recorder::Recorder;
};
struct Last : Recorder {
  using Recorder::Recorder;
};

TEST(AppState, ClearDropsTheLaterRegisteredFirst) {
  // Declared outside the inner block, because the recorders still write to it while the state is
  // destroyed at the closing brace.
  std::vector<std::string> log;
  {
    AppState state;
    state.manage(std::make_shared<First>(state, log, "first"));
    state.manage(std::make_shared<Flags>(Flags{1}));
    state.manage(std::make_shared<Last>(state, log, "last"));
  }
  // Last goes while Flags is still registered, then Flags goes, and First no longer finds it.
  EXPECT_EQ(log, (std::vector<std::string>{"last with flags", "first without flags"}));
}

TEST(AppState, NothingIsFoundOnceCleared) {
  AppState state;
  auto kept = std::make_shared<Flags>(Flags{3});
  state.manage(kept);
  state.clear();
  EXPECT_FALSE(state.try_get<Flags>());
  // A count of 1 leaves `kept` as the sole owner, so clear() gave up the state's share.
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_TRUE(state.manage(std::make_shared<Flags>(Flags{4})));
}

}  // namespace
}  // namespace shellkit
