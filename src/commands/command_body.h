#pragma once
// A command body as the command table holds it. The managers a body needs are the parameters of its own
// signature after the context and the arguments, e.g.
//   Answer get_history_stats(CommandContext&, const Args&, const history::HistoryManager&);
// and `body<&get_history_stats>` looks each of them up by type for every call. A manager that is not
// registered refuses the call with its field name before the arguments are decoded, so a body never sees a
// missing manager. A service the body can do without arrives as a `std::shared_ptr`, null when absent.
// `blocking_body<&fn>` also moves the call to the runtime's blocking pool, `device_body<&fn>` to the blocking
// pool in call order, `waiting_body<&fn>` to a thread of its own.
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

// How a body receives one managed type. `Manager&` is required: the call is refused with the manager's field
// name when it is not registered. `std::shared_ptr<Service>` may be absent: the body gets null and decides
// itself (a default, its own error text); such a service is no declared state of the command.
template <typename Param>
struct Receives {
  static_assert(sizeof(Param) == 0,
                "a command body receives a manager listed in commands/managed_state.h as `const Manager&` or "
                "`Manager&`, or a service that may be absent as `std::shared_ptr<Service>`");
};

template <typename T>
struct Receives<T&> {
  using Held = std::remove_const_t<T>;
  static constexpr bool required = true;
  static constexpr std::string_view field = ManagedState<Held>::field;
  static T& pass(const std::shared_ptr<Held>& held) { return *held; }
};

template <typename T>
struct Receives<std::shared_ptr<T>> {
  using Held = std::remove_const_t<T>;
  static constexpr bool required = false;
  static constexpr std::string_view field{};
  static std::shared_ptr<T> pass(const std::shared_ptr<Held>& held) { return held; }
};

template <typename T>
struct Receives<const std::shared_ptr<T>&> : Receives<std::shared_ptr<T>> {};

template <typename Fn>
struct BodySignature {
  static_assert(sizeof(Fn) == 0,
                "a command body is Answer(CommandContext&, const Args&, ...) followed by the managers and services "
                "it receives");
};

template <typename... Param>
struct BodySignature<Answer (*)(CommandContext&, const Args&, Param...)> {
  static constexpr std::size_t required_count = (std::size_t{0} + ... + std::size_t{Receives<Param>::required});

  // The field names of the required managers, in parameter order.
  static constexpr std::array<std::string_view, required_count> fields = [] {
    std::array<std::string_view, required_count> out{};
    std::size_t next = 0;
    ((Receives<Param>::required ? (void)(out[next++] = Receives<Param>::field) : (void)0), ...);
    return out;
  }();

  template <auto Fn>
  static Answer run(CommandContext& ctx, const DecodeArgs& decode) {
    return run_with<Fn>(ctx, decode, std::index_sequence_for<Param...>{});
  }

  template <auto Fn, std::size_t... I>
  static Answer run_with(CommandContext& ctx, const DecodeArgs& decode, std::index_sequence<I...>) {
    // Held for the whole call, so a manager cannot go away under its body.
    std::tuple<std::shared_ptr<typename Receives<Param>::Held>...> held{
        ctx.state.try_get<typename Receives<Param>::Held>()...};
    std::string_view missing;
    ((missing.empty() && Receives<Param>::required && !std::get<I>(held) ? (void)(missing = Receives<Param>::field)
                                                                         : (void)0),
     ...);
    if (!missing.empty()) return base::err(state_not_managed_text(missing, ctx.command));
    auto args = decode();
    if (!args) return base::err(args.error());
    return Fn(ctx, args.value(), Receives<Param>::pass(std::get<I>(held))...);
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
