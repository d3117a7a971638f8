// Prints the command and type registry as the page bindings generator reads it. web/bindings-registry.json
// is this program's output; a test keeps the two equal.
#include "app/bridge/command_registry.h"

#include <iostream>

int main() {
  std::cout << velmar::bridge::registry_json().dump(2) << "\n";
  return 0;
}
