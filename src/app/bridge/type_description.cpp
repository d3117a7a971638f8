/*
 * Turns textual type expressions into trees of TypeDescription nodes, computes stable identities
 * for named types, and writes the descriptions as JSON. resolve_type works recursively, wrapping
 * inner results in list, map and nullable nodes; a word that is neither unit nor a primitive goes
 * to register_named_type, with one collection passed down through the whole recursion. A named
 * type is represented in the tree by a reference, so to_json follows children and fields but stops
 * at references.
 */
#include "app/bridge/type_description.h"

#include "base/ascii_text.h"

#include <stdexcept>

namespace velmar::bridge {

TypeDescription TypeDescription::of(Primitive p) {
  TypeDescription t;
  t.kind = Kind::primitive;
  t.primitive = p;
  return t;
}

// A default TypeDescription already has Kind::tuple and no children, which to_json writes as a
// tuple with an empty elements array; changing the default kind would change what unit means.
TypeDescription TypeDescription::unit() { return TypeDescription{}; }

TypeDescription TypeDescription::list_of(TypeDescription element) {
  TypeDescription t;
  t.kind = Kind::list;
  t.children.push_back(std::move(element));
  return t;
}

// to_json reads children[0] as the key and children[1] as the value, so the order of the two
// pushes matters.
TypeDescription TypeDescription::map_of(TypeDescription key, TypeDescription value) {
  TypeDescription t;
  t.kind = Kind::map;
  t.children.push_back(std::move(key));
  t.children.push_back(std::move(value));
  return t;
}

TypeDescription TypeDescription::nullable_of(TypeDescription inner) {
  TypeDescription t;
  t.kind = Kind::nullable;
  t.children.push_back(std::move(inner));
  return t;
}

TypeDescription TypeDescription::reference_to(std::string name, std::uint64_t identity) {
  TypeDescription t;
  t.kind = Kind::reference;
  t.name = std::move(name);
  t.identity = identity;
  return t;
}

// Folders are collected character by character and flushed at each separator of either kind, so
// doubled or trailing separators add nothing. With "src/settings/mod", src only switches appending
// on, settings is appended and mod is dropped, giving "velmar_lib::settings"; a path without src
// gives "velmar_lib" alone.
std::string module_path(const std::string& source_path) {
  std::string out = "velmar_lib";
  std::string part;
  bool below_src = false;
  auto flush = [&] {
    if (part.empty()) return;
    // Tested before below_src is set, so the first src is left out while a second one deeper down
    // is appended.
    if (below_src && part != "mod") out += "::" + part;
    if (part == "src") below_src = true;
    part.clear();
  };
  for (char c : source_path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

// The identity is what keeps two types of the same name apart: the collection keys on (name, identity), so
// both are kept, each referred to on its own. Hashing the name alone would merge them. The place hashed is
// the one recorded with each declaration (named_types.cpp), in module terms ("velmar_lib::settings", line,
// column), not the file and line of this build's sources: an identity must not change when code is moved,
// reformatted or built on another machine, or the description of the bridge would change with it.
std::uint64_t binding_type_id(const std::string& name, const SourceLocation& location) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto feed = [&](const std::string& bytes) {
    // Bytes are read as unsigned because a negative char would be sign-extended and change the
    // upper bits of the hash. The multiplication wraps modulo 2^64, which is defined for unsigned
    // types.
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 0x100000001b3ull;
    }
  };
  feed(name);
  feed("::" + module_path(location.path) + ":" + std::to_string(location.line) + ":" + std::to_string(location.column));
  return hash;
}

const NamedType* TypeCollection::find(const std::string& name) const {
  // Zero is the smallest identity, so lower_bound lands on the first entry of this name, or past
  // it when there is none. Among several types of one name the lowest identity is taken; if that
  // entry is still a placeholder, the answer is null.
  auto it = entries_.lower_bound({name, 0});
  if (it == entries_.end() || it->first.first != name || !it->second) return nullptr;
  return &*it->second;
}

namespace {

// The caller must test *found, since a miss also returns Primitive::string.
Primitive primitive_named(const std::string& name, bool* found) {
  static const std::pair<const char*, Primitive> names[] = {
      {"int32", Primitive::int32},     {"int64", Primitive::int64},     {"uint8", Primitive::uint8},
      {"uint32", Primitive::uint32},   {"uint64", Primitive::uint64},   {"size_t", Primitive::size_t_},
      {"float32", Primitive::float32}, {"float64", Primitive::float64}, {"bool", Primitive::boolean},
      {"string", Primitive::string}};
  for (auto& [n, p] : names)
    if (name == n) {
      *found = true;
      return p;
    }
  *found = false;
  return Primitive::string;
}

const char* primitive_name(Primitive p) {
  switch (p) {
    case Primitive::int32:
      return "int32";
    case Primitive::int64:
      return "int64";
    case Primitive::uint8:
      return "uint8";
    case Primitive::uint32:
      return "uint32";
    case Primitive::uint64:
      return "uint64";
    case Primitive::size_t_:
      return "size_t";
    case Primitive::float32:
      return "float32";
    case Primitive::float64:
      return "float64";
    case Primitive::boolean:
      return "bool";
    case Primitive::string:
      return "string";
  }
  return "string";
}

// Splits "a, map(b, c)" at top-level commas.
std::vector<std::string> split_top(const std::string& s) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string cur;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    // A comma at greater depth belongs to a nested expression, so "a, map(b, c)" gives "a" and
    // "map(b, c)". Empty input still gives one empty part.
    if (c == ',' && depth == 0) {
      parts.emplace_back(base::ascii::trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.emplace_back(base::ascii::trim(cur));
  return parts;
}

}  // namespace

TypeDescription resolve_type(const std::string& raw, TypeCollection& collection) {
  const std::string expression(base::ascii::trim(raw));
  if (expression == "unit") return TypeDescription::unit();
  auto open = expression.find('(');
  if (open != std::string::npos && expression.back() == ')') {
    auto head = expression.substr(0, open);
    // The length leaves out the head and both outer parentheses: for "map(string, list(int32))",
    // open is 3 and the size 24, so 19 characters from index 4 remain, "string, list(int32)".
    auto inner = split_top(expression.substr(open + 1, expression.size() - open - 2));
    if (head == "list" && inner.size() == 1) return TypeDescription::list_of(resolve_type(inner[0], collection));
    if (head == "nullable" && inner.size() == 1)
      return TypeDescription::nullable_of(resolve_type(inner[0], collection));
    if (head == "map" && inner.size() == 2) {
      // C++ does not fix the evaluation order of arguments; resolving the key in its own statement
      // registers its named types before those of the value.
      auto key = resolve_type(inner[0], collection);
      return TypeDescription::map_of(std::move(key), resolve_type(inner[1], collection));
    }
    throw std::logic_error("bad type expression: " + expression);
  }
  bool found = false;
  auto p = primitive_named(expression, &found);
  if (found) return TypeDescription::of(p);
  return register_named_type(expression, collection);
}

nlohmann::ordered_json to_json(const TypeDescription& type) {
  using K = TypeDescription::Kind;
  nlohmann::ordered_json j;
  auto fields_json = [](const std::vector<FieldDescription>& fields) {
    // Created as an array so that an empty field list gives [] and not null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& f : fields)
      out.push_back({{"name", f.name}, {"doc", f.doc}, {"optional", f.optional}, {"type", to_json(f.description())}});
    return out;
  };
  switch (type.kind) {
    case K::primitive:
      j = {{"kind", "primitive"}, {"name", primitive_name(type.primitive)}};
      break;
    case K::list:
      j = {{"kind", "list"}, {"element", to_json(type.children[0])}};
      break;
    case K::map:
      j = {{"kind", "map"}, {"key", to_json(type.children[0])}, {"value", to_json(type.children[1])}};
      break;
    case K::nullable:
      j = {{"kind", "nullable"}, {"inner", to_json(type.children[0])}};
      break;
    case K::tuple:
      j = {{"kind", "tuple"}, {"elements", nlohmann::ordered_json::array()}};
      break;
    case K::reference:
      j = {{"kind", "reference"}, {"name", type.name}, {"identity", type.identity}};
      break;
    case K::record:
      j = {{"kind", "record"}, {"name", type.name}, {"identity", type.identity}, {"fields", fields_json(type.fields)}};
      break;
    case K::enumeration: {
      auto variants = nlohmann::ordered_json::array();
      for (const auto& v : type.variants) variants.push_back({{"name", v.name}, {"fields", fields_json(v.fields)}});
      j = {{"kind", "enumeration"}, {"name", type.name}, {"identity", type.identity}};
      // Without a tag the key is left out altogether; ordered_json keeps insertion order, so a tag
      // stands before the variants.
      if (type.tag) j["tag"] = *type.tag;
      j["variants"] = variants;
      break;
    }
  }
  return j;
}

nlohmann::ordered_json to_json(const NamedType& type) {
  return {{"name", type.name},
          {"doc", type.doc},
          {"identity", type.identity},
          {"location", {{"path", type.location.path}, {"line", type.location.line}, {"column", type.location.column}}},
          {"definition", to_json(type.definition)}};
}

}  // namespace velmar::bridge
