#pragma once
// A command body as the command table holds it. The managers a body needs are the parameters of its own
// signature after the context and the arguments, e.g.
//   Answer get_history_stats(CommandContext&, const Args&, const history::HistoryManager&);
// and `body<&get_history_stats>` looks each of them up by type for every call. A manager that is not
// registered refuses the call with its field name before the arguments are decoded, so a body never sees a
// missing manager. `blocking_body<&fn>` also moves the call to the runtime's blocking pool, `device_body<&fn>`
// to the blocking pool in call order, `waiting_body<&fn>` to a thread of its own.
#include "commands/command_context.h"
#include "commands/managed_state.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmar::commands {

// Decodes the call's arguments; called once the managers are found, as the parameters are declared.
using DecodeArgs = std::function<base::Result<Args>()>;

// Where a body runs. `run_mode`: on the calling thread for a synchronous command, on the asynchronous pool
// for an asynchronous one. `blocking_pool`: on the runtime's blocking pool either way, for disk and database
// work that must hold up neither the thread that delivers page calls nor the asynchronous pool. The page still
// sees the command as declared: a synchronous one simply answers from there. `own_thread`: on a thread of
// its own, for bodies that mostly wait on something outside (a download, a remote service) and would
// otherwise hold a pool thread, and with it every other asynchronous command, for their whole length.
// `blocking_pool_in_order`: on the blocking pool, one at a time in the order the page called them, for
// bodies that wait on a sound device (a level monitor's stop never overtakes its start).
enum class Placement { run_mode, blocking_pool, blocking_pool_in_order, own_thread };

std::string state_not_managed_text(std::string_view field, std::string_view command);

class BoundBody {
 public:
  using Run = Answer (*)(CommandContext&, const DecodeArgs&);

  constexpr BoundBody() = default;
  // A body that needs no manager.
  constexpr BoundBody(Body plain) : plain_(plain) {}
  constexpr BoundBody(Run run, std::span<const std::string_view> needs, Placement placement)
      : run_(run), needs_(needs), placement_(placement) {}

  explicit operator bool() const { return plain_ != nullptr || run_ != nullptr; }
  // The field names of the managers the body receives, in parameter order.
  std::span<const std::string_view> needs() const { return needs_; }
  Placement placement() const { return placement_; }

  // Looks up the managers, decodes the arguments and runs the body; the first failure is the answer.
  Answer operator()(CommandContext& ctx, const DecodeArgs& decode) const;

 private:
  Body plain_ = nullptr;
  Run run_ = nullptr;
  std::span<const std::string_view> needs_;
  Placement placement_ = Placement::run_mode;
};

namespace detail {

template <typename Fn>
struct BodySignature {
  static_assert(sizeof(Fn) == 0,
                "a command body is Answer(CommandContext&, const Args&, const Manager&...) for managers listed in "
                "commands/managed_state.h");
};

template <typename... State>
struct BodySignature<Answer (*)(CommandContext&, const Args&, State&...)> {
  static constexpr std::array<std::string_view, sizeof...(State)> fields{
      ManagedState<std::remove_const_t<State>>::field...};

  template <auto Fn>
  static Answer run(CommandContext& ctx, const DecodeArgs& decode) {
    return run_with<Fn>(ctx, decode, std::index_sequence_for<State...>{});
  }

  template <auto Fn, std::size_t... I>
  static Answer run_with(CommandContext& ctx, const DecodeArgs& decode, std::index_sequence<I...>) {
    // Held for the whole call, so a manager cannot go away under its body.
    std::tuple<std::shared_ptr<std::remove_const_t<State>>...> held{ctx.state.try_get<std::remove_const_t<State>>()...};
    const bool found[] = {true, static_cast<bool>(std::get<I>(held))...};
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!found[i + 1]) return base::err(state_not_managed_text(fields[i], ctx.command));
    auto args = decode();
    if (!args) return base::err(args.error());
    return Fn(ctx, args.value(), *std::get<I>(held)...);
  }
};

template <auto Fn>
constexpr BoundBody bind(Placement placement) {
  using Signature = BodySignature<decltype(Fn)>;
  return BoundBody(&Signature::template run<Fn>, Signature::fields, placement);
}

}  // namespace detail

template <auto Fn>
inline constexpr BoundBody body = detail::bind<Fn>(Placement::run_mode);

template <auto Fn>
inline constexpr BoundBody blocking_body = detail::bind<Fn>(Placement::blocking_pool);

template <auto Fn>
inline constexpr BoundBody device_body = detail::bind<Fn>(Placement::blocking_pool_in_order);

template <auto Fn>
inline constexpr BoundBody waiting_body = detail::bind<Fn>(Placement::own_thread);

}  // namespace velmar::commands
