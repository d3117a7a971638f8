/*
 * Builds one kind of each enum outside main.cpp's translation unit.
 */
#include "kinds.h"

base::ErrorKind first_one_from_other_unit() { return First::One; }
base::ErrorKind second_one_from_other_unit() { return Second::One; }
