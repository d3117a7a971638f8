/*
 * Checks a value sent by a page against the description of the expected type and rebuilds
 * containers from their decoded parts. decode_value first refuses a value nested too deeply;
 * decode then walks type and value together, calling itself for elements, entries, fields and
 * named types, down to decode_primitive. The first mismatch ends the walk, so the caller gets
 * either a value or a single error.
 */
#include "app/bridge/arg_decoder.h"

#include "base/json_nesting.h"
#include "settings/json_read.h"

#include <cmath>
#include <string_view>
#include <vector>

namespace velmar::bridge {
namespace {

using base::err;
using Json = nlohmann::json;
namespace json_read = settings::json_read;

// The page's arguments are read with the wording of the settings readers: one description of a value met
// and of every kind of mismatch.
base::Result<Json> invalid_type(const Json& v, const std::string& expected) {
  return err(json_read::invalid_type(v, expected));
}

// The name goes into error texts. On x86 a long double has a 64-bit mantissa and holds INT64_MIN
// and UINT64_MAX exactly, so one comparison serves signed and unsigned ranges.
struct IntRange {
  const char* name;
  long double min;
  long double max;
};

base::Result<Json> decode_integer(const Json& v, const IntRange& range) {
  // A number written as 3.0 is parsed as floating point and refused here, although it is whole.
  if (!v.is_number_integer()) return invalid_type(v, range.name);
  // Unsigned values are read as such: 18446744073709551615 taken as int64 would turn into -1 and
  // fall below the u64 range. For u8, 256 passes the type test but exceeds 255 and gives
  // invalid_value.
  long double n = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                                         : static_cast<long double>(v.get<std::int64_t>());
  if (n < range.min || n > range.max) return err(json_read::invalid_value(v, range.name));
  return v;
}

base::Result<Json> decode_primitive(const Json& v, Primitive p) {
  switch (p) {
    case Primitive::boolean:
      return v.is_boolean() ? base::Result<Json>(v) : invalid_type(v, "a boolean");
    case Primitive::string:
      return v.is_string() ? base::Result<Json>(v) : invalid_type(v, "a string");
    case Primitive::int32:
      return decode_integer(v, {"i32", INT32_MIN, INT32_MAX});
    case Primitive::int64:
      return decode_integer(v, {"i64", static_cast<long double>(INT64_MIN), static_cast<long double>(INT64_MAX)});
    case Primitive::uint8:
      return decode_integer(v, {"u8", 0, 255});
    case Primitive::uint32:
      return decode_integer(v, {"u32", 0, UINT32_MAX});
    case Primitive::uint64:
      return decode_integer(v, {"u64", 0, static_cast<long double>(UINT64_MAX)});
    case Primitive::size_t_:
      return decode_integer(v, {"usize", 0, static_cast<long double>(SIZE_MAX)});
    case Primitive::float32:
    case Primitive::float64: {
      const char* name = p == Primitive::float32 ? "f32" : "f64";
      // Whole numbers are accepted too, and the value is returned as it came: 3 stays an integer.
      if (!v.is_number()) return invalid_type(v, name);
      // A number is an f32 when it rounds to a finite one: FLT_MAX written with float precision
      // (3.4028235e38) lies just above FLT_MAX as a double and is still the largest f32.
      if (p == Primitive::float32 && !std::isfinite(static_cast<float>(v.get<double>())))
        return err(json_read::invalid_value(v, "f32"));
      return v;
    }
  }
  return v;
}

base::Result<Json> decode(const Json& value, const TypeDescription& type, const TypeCollection& collection,
                          const EnumDecoders& enums) {
  using K = TypeDescription::Kind;
  switch (type.kind) {
    case K::primitive:
      return decode_primitive(value, type.primitive);
    case K::tuple:
      return value.is_null() ? base::Result<Json>(value) : invalid_type(value, "unit");
    case K::nullable:
      if (value.is_null()) return value;
      return decode(value, type.children[0], collection, enums);
    case K::list: {
      if (!value.is_array()) return invalid_type(value, "a sequence");
      Json out = Json::array();
      for (const auto& item : value) {
        auto decoded = decode(item, type.children[0], collection, enums);
        if (!decoded) return decoded;
        out.push_back(std::move(decoded).value());
      }
      return out;
    }
    case K::map: {
      if (!value.is_object()) return invalid_type(value, "a map");
      Json out = Json::object();
      for (const auto& [key, item] : value.items()) {
        // children[1] describes the values; the keys are JSON strings already and are taken over
        // unchecked.
        auto decoded = decode(item, type.children[1], collection, enums);
        if (!decoded) return decoded;
        out[key] = std::move(decoded).value();
      }
      return out;
    }
    case K::reference: {
      // Names are resolved as they are met, so a record can contain its own type: each further
      // record lies deeper in the value, whose depth is bounded.
      const NamedType* named = collection.find(type.name);
      if (!named) return err("unknown type " + type.name);
      return decode(value, named->definition, collection, enums);
    }
    case K::enumeration: {
      // An owner's decoder takes precedence and sees the raw value, string or not; its answer
      // replaces the value.
      if (auto custom = enums.find(type.name); custom != enums.end()) return custom->second(value);
      if (!value.is_string()) return invalid_type(value, "variant identifier");
      std::vector<std::string_view> names;
      for (const auto& variant : type.variants) {
        // A bare string can stand only for a variant without fields.
        if (variant.name == value.get<std::string>() && variant.fields.empty()) return value;
        names.push_back(variant.name);
      }
      return err(json_read::unknown_variant(value.get<std::string>(), names));
    }
    case K::record: {
      if (!value.is_object()) return invalid_type(value, "struct " + type.name);
      Json out = Json::object();
      // Walks the described fields, not the sent ones, so keys unknown to the type are dropped. An
      // absent optional or nullable field stays absent instead of becoming null, while a null sent
      // for an optional plain boolean is decoded and refused.
      for (const auto& field : type.fields) {
        auto it = value.find(field.name);
        bool nullable = field.description().kind == K::nullable;
        if (it == value.end()) {
          if (field.optional || nullable) continue;
          return err(json_read::missing_field(field.name));
        }
        auto decoded = decode(*it, field.description(), collection, enums);
        if (!decoded) return decoded;
        out[field.name] = std::move(decoded).value();
      }
      return out;
    }
  }
  return value;
}

}  // namespace

base::Result<Json> decode_value(const Json& value, const TypeDescription& type, const TypeCollection& collection,
                                const EnumDecoders& enums) {
  // Copying, comparing or answering a value recurses once per level: a page's value nested past the bound
  // is refused before anything looks into it.
  if (!base::json_nesting_within(value))
    return err("nested deeper than " + std::to_string(base::kMaxJsonNesting) + " levels");
  return decode(value, type, collection, enums);
}

}  // namespace velmar::bridge
