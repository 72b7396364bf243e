// Platform values and their JSON serialisation with the RapidJSON writer.
#include "platform/model/value.h"

#include <cctype>
#include <cmath>

#include "platform/model/exception.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "text/utf8.h"

namespace platform {

// Keeps each platform value in one variant whose alternative index doubles as its type, and
// builds, compares and serialises such values. A dictionary is a vector of key and value pairs
// searched from the front, so Set and Find are linear and insertion order survives into the JSON.
// SerializeJSON sends a finished value through the recursive WriteValue into a RapidJSON buffer,
// and a false at any depth abandons the whole document. Reading a value as the wrong type ends in
// std::bad_variant_access, while BoolValue raises PlatformException for kinds without a truth
// value.
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Names the alternative with emplace<T>, so no implicit conversion can pick another one. The order
// of Storage must match Type, because type() is cast from the index: int64_t is alternative 2,
// just as kInt is 2.
template <typename T, typename... Args>
Value Value::Make(Args&&... args) {
  Value v;
  v.v_.emplace<T>(std::forward<Args>(args)...);
  return v;
}

Value Value::Bool(bool b) { return Make<bool>(b); }
Value Value::Int(int64_t i) { return Make<int64_t>(i); }
Value Value::UInt(uint64_t u) { return Make<uint64_t>(u); }
Value Value::Double(double d) { return Make<double>(d); }
Value Value::String(std::string s) { return Make<std::string>(std::move(s)); }

Value Value::NewArray(size_t capacity) {
  Value v = Make<Array>();
  std::get<Array>(v.v_).reserve(capacity);
  return v;
}

Value Value::NewDictionary(size_t capacity) {
  Value v = Make<Dictionary>();
  std::get<Dictionary>(v.v_).reserve(capacity);
  return v;
}

void Value::Set(std::string_view key, Value v) {
  auto& d = std::get<Dictionary>(v_);
  for (auto& entry : d) {
    if (entry.first == key) {
      // Assigning in place leaves the entry where it was, so a key set again is still written at
      // its first position.
      entry.second = std::move(v);
      return;
    }
  }
  // Reached only when no entry has the key, which keeps keys unique; IsEqual relies on that.
  d.emplace_back(std::string(key), std::move(v));
}

// The result points into the dictionary's own vector, so a later Set that appends can reallocate
// it and leave the pointer dangling.
const Value* Value::Find(std::string_view key) const {
  for (const auto& entry : std::get<Dictionary>(v_)) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

size_t Value::size() const {
  if (IsArray()) return array().size();
  return dictionary().size();
}

namespace {

// The string reading of a truth value: leading white space, an optional
// sign and zeros, then "Y", "y", "T", "t" or a digit 1-9 means true.
bool StringTruth(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // Skips one sign at most: " +007" goes on to its zeros and stops at 7, which is true, while
  // "+-1" stops at the minus and is false.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i == s.size()) return false;
  char c = s[i];
  // This one character decides and the rest is ignored: "true" passes on its t, "0.5" stops at the
  // point and is false.
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

template <typename Writer>
bool WriteValue(Writer& w, const Value& v);

}  // namespace

bool Value::BoolValue() const {
  switch (type()) {
    case Type::kBool:
      return std::get<bool>(v_);
    case Type::kInt:
      return std::get<int64_t>(v_) != 0;
    case Type::kUInt:
      return std::get<uint64_t>(v_) != 0;
    case Type::kDouble:
      return std::get<double>(v_) != 0.0;
    case Type::kString:
      return StringTruth(std::get<std::string>(v_));
    default:
      throw PlatformException(
          "unrecognized selector sent to instance: boolValue");
  }
}

bool Value::IsEqual(const Value& other) const {
  // Each case returns, so the code after this block sees only values of different kinds. Integers
  // of one kind are compared in their own type and stay exact.
  if (type() == other.type()) {
    switch (type()) {
      case Type::kNull:
        return true;
      case Type::kArray: {
        const Array& a = array();
        const Array& b = other.array();
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
          if (!a[i].IsEqual(b[i])) return false;
        }
        return true;
      }
      case Type::kDictionary: {
        const Dictionary& a = dictionary();
        // With equal sizes and unique keys, finding each of our keys on the other side is enough;
        // no second pass is needed, and order does not matter.
        if (a.size() != other.dictionary().size()) return false;
        for (const auto& [key, value] : a) {
          const Value* theirs = other.Find(key);
          if (theirs == nullptr || !value.IsEqual(*theirs)) return false;
        }
        return true;
      }
      case Type::kString:
        return string_value() == other.string_value();
      case Type::kBool:
        return std::get<bool>(v_) == std::get<bool>(other.v_);
      case Type::kInt:
        return int_value() == other.int_value();
      case Type::kUInt:
        return uint_value() == other.uint_value();
      case Type::kDouble:
        // NaN is unequal to itself here, so a value holding one does not equal its own copy.
        return double_value() == other.double_value();
    }
  }
  // Numbers of different kinds compare by value.
  auto to_number = [](const Value& v) -> std::optional<long double> {
    switch (v.type()) {
      case Type::kBool:
        return std::get<bool>(v.v_) ? 1.0L : 0.0L;
      case Type::kInt:
        return static_cast<long double>(std::get<int64_t>(v.v_));
      case Type::kUInt:
        return static_cast<long double>(std::get<uint64_t>(v.v_));
      case Type::kDouble:
        return static_cast<long double>(std::get<double>(v.v_));
      default:
        return std::nullopt;
    }
  };
  auto a = to_number(*this);
  auto b = to_number(other);
  // Null, strings and containers give no number, so Int(0) differs from null, while Bool(true)
  // equals Int(1).
  return a && b && *a == *b;
}

namespace {

template <typename Writer>
bool WriteValue(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return w.Null();
    case Value::Type::kBool:
      return w.Bool(v.BoolValue());
    case Value::Type::kInt:
      return w.Int64(v.int_value());
    case Value::Type::kUInt:
      return w.Uint64(v.uint_value());
    case Value::Type::kDouble:
      // RapidJSON's writer returns false for NaN and infinities under the flags set in
      // SerializeJSON, which is how a non-finite number fails the document.
      return w.Double(v.double_value());
    case Value::Type::kString: {
      const std::string& s = v.string_value();
      // The explicit length lets a string with embedded NUL characters be written whole.
      return w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    }
    case Value::Type::kArray:
      if (!w.StartArray()) return false;
      for (const Value& e : v.array()) {
        if (!WriteValue(w, e)) return false;
      }
      return w.EndArray();
    case Value::Type::kDictionary:
      if (!w.StartObject()) return false;
      for (const auto& [key, e] : v.dictionary()) {
        // Keys pass the same encoding check as strings, so a malformed key fails the document too.
        if (!w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())) ||
            !WriteValue(w, e)) {
          return false;
        }
      }
      return w.EndObject();
  }
  return false;
}

}  // namespace

std::optional<std::string> SerializeJSON(const Value& object) {
  if (!object.IsArray() && !object.IsDictionary()) return std::nullopt;
  rapidjson::StringBuffer buffer;
  // Without the validation flag the writer would copy malformed UTF-8 through instead of returning
  // false.
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>,
                    rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      writer(buffer);
  // On failure the buffer may already hold part of the text; it is dropped, so callers get a whole
  // document or nothing.
  if (!WriteValue(writer, object) || !writer.IsComplete()) return std::nullopt;
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool IsValidUTF8(std::string_view s) { return text::isValidUtf8(s); }

std::optional<std::string> StringWithUTF8String(const char* text) {
  // Must come first, since building a string_view from a null pointer is undefined.
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  if (!IsValidUTF8(s)) return std::nullopt;
  return std::string(s);
}

}  // namespace platform
