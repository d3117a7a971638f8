/*
 * Runs a command body in either of its two forms and words the refusal for an unregistered
 * manager.
 */
#include "commands/command_body.h"

namespace velmar::commands {

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must register the state with the application before using this command";
}

Answer BoundBody::operator()(CommandContext& ctx, const DecodeArgs& decode) const {
  // A bound function decodes only after its manager lookup, so decoding here would reverse that
  // order.
  if (run_) return run_(ctx, decode);
  auto args = decode();
  if (!args) return base::err(args.error());
  return plain_(ctx, args.value());
}

}  // namespace velmar::commands
