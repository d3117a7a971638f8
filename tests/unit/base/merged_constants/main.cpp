// Kinds of two enums with the same numbers, made in two translation units of a program built with constant
// merging and link-time optimisation: each enum stays one domain across the units, and the two never meet.
#include <cstdio>

#include "kinds.h"

namespace {

int failures = 0;

void expect(bool holds, const char* what) {
  if (holds) return;
  std::printf("FAILED: %s\n", what);
  ++failures;
}

}  // namespace

int main() {
  const base::ErrorKind first = first_one_from_other_unit();
  const base::ErrorKind second = second_one_from_other_unit();
  expect(first == base::ErrorKind{First::One}, "a kind equals its own enum's kind made in another unit");
  expect(second.as<Second>() == Second::One, "a kind reads as its own enum after crossing units");
  expect(!(first == second), "kinds of two enums with the same number differ");
  expect(!(first == base::ErrorKind{Second::One}), "a kind differs from another enum's kind made here");
  expect(!first.as<Second>().has_value(), "a kind does not read as another enum");
  expect(!second.as<First>().has_value(), "the other enum's kind does not read as the first");
  expect(!(base::ErrorKind{First::Zero} == base::ErrorKind{Second::Zero}), "two enums' zeros differ");
  if (failures == 0) std::puts("kinds stay apart");
  return failures == 0 ? 0 : 1;
}
