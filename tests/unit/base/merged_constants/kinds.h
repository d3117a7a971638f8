#pragma once
// Two modules' kind enums with the same numbers, and kinds made in another translation unit.
#include "base/result.h"

#include <cstdint>

enum class First : std::uint16_t { Zero = 0, One = 1 };
enum class Second : std::uint16_t { Zero = 0, One = 1 };

base::ErrorKind first_one_from_other_unit();
base::ErrorKind second_one_from_other_unit();
