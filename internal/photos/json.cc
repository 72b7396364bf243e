// Readers of the bridge's JSON documents. RapidJSON's SAX reader tokenizes
// the text; DocumentHandler below maps its events onto the photos records.
//
// Reading rules, as implemented here:
// - The text is exactly one JSON value. Syntax errors name RapidJSON's
//   message and the byte offset. A syntax error anywhere wins over any type
//   error, since the text as a whole is not a document.
// - Top-level null is an empty record; any other non-object is a type error.
// - Keys: each occurrence of a key picks its field on its own, first by exact
//   match against the record's keys, then by a match that ignores ASCII letter
//   case only (A-Z against a-z; no Unicode folding, so "\u212Aind" is not
//   "kind"). Of two occurrences that pick the same field, the later one wins
//   whole, whether it matched exactly or not: a later array replaces an
//   earlier one (no merging of elements) and a later null empties the field.
// - Unknown keys are skipped with their whole value, at every level.
// - The first type error in document order is reported, after the whole text
//   has been read; the record is then discarded.
// - Integers are plain decimals within signed 64 bits (RapidJSON hands
//   numbers over as text, so the check is ours). A number of any magnitude
//   is valid JSON: where RapidJSON would refuse one that no double holds,
//   the tokenizer is given a small number of the same length instead, and
//   the caller's text is what the records and messages see.
// - Strings: every byte that is not part of a well-formed UTF-8 sequence
//   reads as U+FFFD (one per byte), and so does a \u escape of a surrogate
//   that is not half of a pair.
// - "cloud" of an asset: true, false, null, or a status word; only "cloud"
//   reads as true, any other string (also "local") reads as false.
// - Nesting has no limit: RapidJSON's iterative reader keeps its state on
//   the heap, and so does the handler, and the records free deep trees
//   without recursing.
#include "internal/photos/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace photos {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------
// Text helpers.

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the
// byte there does not start one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const text::Rune r = text::decodeRune(s.substr(i));
  return r.valid ? r.size : 0;
}

// Stores `in` into `out`, each byte that is not part of a well-formed UTF-8
// sequence replaced by U+FFFD.
void AssignUtf8(std::string_view in, std::string* out) {
  size_t i = 0;
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  while (i < in.size()) {
    const size_t n = Utf8SequenceLength(in, i);
    if (n == 0) break;
    i += n;
  }
  out->assign(in.substr(0, i));  // the common case: all of it
  while (i < in.size()) {
    const size_t n = Utf8SequenceLength(in, i);
    if (n == 0) {
      out->append(kReplacementChar);
      ++i;
    } else {
      out->append(in.substr(i, n));
      i += n;
    }
  }
}

// Reads the four hex digits at s[pos..pos+4).
bool ReadHex4(std::string_view s, size_t pos, unsigned* out) {
  if (pos > s.size() || s.size() - pos < 4) return false;
  unsigned v = 0;
  for (size_t k = pos; k < pos + 4; ++k) {
    const char c = s[k];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    v = v * 16 + d;
  }
  *out = v;
  return true;
}

// RapidJSON refuses a \u escape of a high surrogate that no low surrogate
// follows, and passes a lone low surrogate on as bytes that are not UTF-8.
// Both are valid JSON, so each such escape is rewritten to \uFFFD before the
// text is tokenized. The rewrite keeps the length, so error offsets still
// point into the caller's text. A backslash starts an escape when it ends an
// odd run of backslashes; outside strings a backslash is a syntax error
// whatever follows it, so strings need not be tracked. Returns `text` itself
// when nothing needs rewriting, else a view of `storage`.
std::string_view ReplaceLoneSurrogateEscapes(std::string_view text,
                                             std::string* storage) {
  bool copied = false;
  size_t i = 0;
  for (;;) {
    const size_t run = text.find('\\', i);
    if (run == std::string_view::npos) break;
    size_t e = run;
    while (e < text.size() && text[e] == '\\') ++e;
    i = e;
    unsigned cp;
    if ((e - run) % 2 == 0 || e == text.size() || text[e] != 'u' ||
        !ReadHex4(text, e + 1, &cp)) {
      continue;
    }
    i = e + 5;
    if (cp < 0xD800 || cp > 0xDFFF) continue;
    unsigned low;
    if (cp <= 0xDBFF && i + 1 < text.size() && text[i] == '\\' &&
        text[i + 1] == 'u' && ReadHex4(text, i + 2, &low) && low >= 0xDC00 &&
        low <= 0xDFFF) {
      i += 6;  // a proper pair
      continue;
    }
    if (!copied) {
      storage->assign(text);
      copied = true;
    }
    storage->replace(e + 1, 4, "FFFD");
  }
  return copied ? std::string_view(*storage) : text;
}

// The length of the JSON number at text[i] (the whole grammar: sign,
// integer part without leading zeros, fraction, exponent), or 0 when none
// starts there.
size_t NumberLength(std::string_view text, size_t i) {
  const auto digits = [&text](size_t k) {
    size_t n = 0;
    while (k + n < text.size() && text[k + n] >= '0' && text[k + n] <= '9') ++n;
    return n;
  };
  size_t k = i;
  if (k < text.size() && text[k] == '-') ++k;
  const size_t whole = digits(k);
  if (whole == 0 || (whole > 1 && text[k] == '0')) return 0;
  k += whole;
  if (k < text.size() && text[k] == '.') {
    const size_t fraction = digits(k + 1);
    if (fraction == 0) return 0;
    k += 1 + fraction;
  }
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    size_t e = k + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    const size_t exponent = digits(e);
    if (exponent == 0) return 0;
    k = e + exponent;
  }
  return k - i;
}

// The position of the quote that ends the string whose text begins at
// text[i] (the first quote no backslash escapes), or text.size() when it is
// not ended. Strings are most of a listing's text: they are skipped a run
// at a time, not a character at a time.
size_t StringEnd(std::string_view text, size_t i) {
  while (i < text.size()) {
    const void* quote = std::memchr(text.data() + i, '"', text.size() - i);
    const size_t q = quote == nullptr
                         ? text.size()
                         : static_cast<const char*>(quote) - text.data();
    const void* slash = std::memchr(text.data() + i, '\\', q - i);
    if (slash == nullptr) return q;
    i = static_cast<const char*>(slash) - text.data() + 2;  // past the escape
  }
  return text.size();
}

// RapidJSON refuses a number that no double can hold ("1e400", 400 digits),
// which is valid JSON. Each number that might be such, one with an exponent
// or longer than any double's shortest text, is replaced by "0e000..." of
// the same length, so that offsets and the syntax stay as they were: no
// character that may follow a number extends that one ("1e5e3" stays two
// tokens, where "0.000e3" would be one).
// Numbers are found outside strings only; a string ends at its first quote
// that no backslash escapes, as in the tokenizer, so any text is seen the
// same way up to the tokenizer's first error. Returns `text` itself when
// nothing needs replacing, else a view of `storage`.
std::string_view ReplaceHugeNumbers(std::string_view text,
                                    std::string* storage) {
  constexpr size_t kSafeLength = 20;
  bool copied = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = StringEnd(text, i + 1);
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    // Only where a number can begin: after a character that can be part of
    // one ("--1", "1e5e3" or "true1") the text is no JSON there anyway, and
    // a replacement could join what is before it.
    if (i > 0 && std::string_view("+-.0123456789eE").find(text[i - 1]) !=
                     std::string_view::npos) {
      continue;
    }
    const size_t n = NumberLength(text, i);
    if (n == 0) continue;
    const std::string_view number = text.substr(i, n);
    if (n > kSafeLength ||
        number.find_first_of("eE") != std::string_view::npos) {
      if (!copied) {
        storage->assign(text);
        copied = true;
      }
      storage->replace(i, n, "0e" + std::string(n - 2, '0'));
    }
    i += n - 1;
  }
  return copied ? std::string_view(*storage) : text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A number's text for a message, cut short when long.
std::string NumberForMessage(std::string_view text) {
  constexpr size_t kMax = 40;
  if (text.size() <= kMax) return std::string(text);
  return std::string(text.substr(0, kMax)) + "...";
}

// ---------------------------------------------------------------------------
// The schema: which keys each record knows and what they hold.

enum class Rec : uint8_t {
  kAlbumsDoc,
  kAssetsDoc,
  kTreeDoc,
  kExportDoc,
  kAlbum,
  kAsset,
  kNode,
};

enum class Field : uint8_t {
  kNone,        // a key no field has: its value is skipped
  kProbeError,  // top-level "error" of a document with an error probe
  kAlbums,
  kAssets,
  kTotal,
  kCollections,
  kExportFilename,
  kExportSize,
  kExportCloud,
  kExportError,
  kExportCause,
  kExportOutputFailed,
  kExportCurrent,
  kAlbumID,
  kAlbumTitle,
  kAssetID,
  kAssetFilename,
  kAssetCloud,
  kNodeID,
  kNodeName,
  kNodeKind,
  kNodeChildren,
};

enum class Type : uint8_t {
  kNone,
  kProbe,
  kString,
  kInt,
  kCloud,
  kFlag,
  kArray
};

struct KeySpec {
  std::string_view key;
  Field field;
};

constexpr KeySpec kAlbumsDocKeys[] = {{"albums", Field::kAlbums}};
constexpr KeySpec kAssetsDocKeys[] = {{"assets", Field::kAssets},
                                      {"total", Field::kTotal},
                                      {"error", Field::kProbeError}};
constexpr KeySpec kTreeDocKeys[] = {{"collections", Field::kCollections},
                                    {"error", Field::kProbeError}};
constexpr KeySpec kExportDocKeys[] = {{"filename", Field::kExportFilename},
                                      {"size", Field::kExportSize},
                                      {"cloud", Field::kExportCloud},
                                      {"error", Field::kExportError},
                                      {"cause", Field::kExportCause},
                                      {"output", Field::kExportOutputFailed},
                                      {"current", Field::kExportCurrent}};
constexpr KeySpec kAlbumKeys[] = {{"id", Field::kAlbumID},
                                  {"title", Field::kAlbumTitle}};
constexpr KeySpec kAssetKeys[] = {{"id", Field::kAssetID},
                                  {"filename", Field::kAssetFilename},
                                  {"cloud", Field::kAssetCloud}};
constexpr KeySpec kNodeKeys[] = {{"id", Field::kNodeID},
                                 {"name", Field::kNodeName},
                                 {"kind", Field::kNodeKind},
                                 {"children", Field::kNodeChildren}};

template <size_t N>
Field LookUp(const KeySpec (&specs)[N], std::string_view key) {
  for (const KeySpec& s : specs) {
    if (s.key == key) return s.field;
  }
  for (const KeySpec& s : specs) {
    if (EqualsIgnoringAsciiCase(s.key, key)) return s.field;
  }
  return Field::kNone;
}

Field FieldFor(Rec rec, std::string_view key) {
  switch (rec) {
    case Rec::kAlbumsDoc:
      return LookUp(kAlbumsDocKeys, key);
    case Rec::kAssetsDoc:
      return LookUp(kAssetsDocKeys, key);
    case Rec::kTreeDoc:
      return LookUp(kTreeDocKeys, key);
    case Rec::kExportDoc:
      return LookUp(kExportDocKeys, key);
    case Rec::kAlbum:
      return LookUp(kAlbumKeys, key);
    case Rec::kAsset:
      return LookUp(kAssetKeys, key);
    case Rec::kNode:
      return LookUp(kNodeKeys, key);
  }
  return Field::kNone;
}

Type TypeOf(Field f) {
  switch (f) {
    case Field::kNone:
      return Type::kNone;
    case Field::kProbeError:
      return Type::kProbe;
    case Field::kAlbums:
    case Field::kAssets:
    case Field::kCollections:
    case Field::kNodeChildren:
      return Type::kArray;
    case Field::kTotal:
    case Field::kExportSize:
      return Type::kInt;
    case Field::kAssetCloud:
      return Type::kCloud;
    case Field::kExportOutputFailed:
    case Field::kExportCurrent:
      return Type::kFlag;
    default:
      return Type::kString;
  }
}

// The record kind of the elements of an array field.
Rec ElementOf(Field f) {
  switch (f) {
    case Field::kAlbums:
      return Rec::kAlbum;
    case Field::kAssets:
      return Rec::kAsset;
    default:
      return Rec::kNode;
  }
}

// ---------------------------------------------------------------------------
// The SAX handler.

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kObject, kArray };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kObject:
      return "object";
    case Kind::kArray:
      return "array";
  }
  return "value";
}

// Maps the events of one document onto its record. Records are built with an
// explicit stack, so nothing here recurses with the document's nesting. Album
// and asset objects are filled in place at the back of their list; tree nodes
// are built on `open_nodes_` and `open_lists_` and moved into their parent
// when they close.
class DocumentHandler
    : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentHandler> {
 public:
  // What a document reads into; only the part for its kind is filled.
  struct Records {
    std::vector<Album> albums;
    AssetsResponse assets;
    std::vector<CollectionNode> collections;
    ExportResult export_result;
    // What an export's error document adds to its "error".
    std::string export_cause;
    bool export_output_failed = false;
  };

  explicit DocumentHandler(Rec doc) : doc_(doc) {}

  // The records read. Meaningful only when Read gave no error.
  Records& records() { return records_; }

  // Reads `text`. Returns the syntax error, else the first type error, else
  // nothing.
  Error Read(std::string_view text);

  // Whether reading the text as an error document ({"error": string})
  // succeeded, and the "error" it gave.
  bool probe_ok() const { return !syntax_failed_ && !probe_failed_; }
  const std::string& probe_error() const { return probe_error_; }

  // SAX events.
  bool Null() { return Scalar(Kind::kNull, {}, false); }
  bool Bool(bool b) { return Scalar(Kind::kBool, {}, b); }
  // The number as the caller wrote it: the stream stands just after it,
  // and the tokenizer's text has the caller's offsets.
  bool RawNumber(const char*, rapidjson::SizeType n, bool) {
    return Scalar(Kind::kNumber, text_.substr(stream_->Tell() - n, n), false);
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Scalar(Kind::kString, std::string_view(s, n), false);
  }
  bool StartObject() { return Open(Kind::kObject); }
  bool StartArray() { return Open(Kind::kArray); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }
  bool Key(const char* s, rapidjson::SizeType n, bool);

 private:
  struct Frame {
    Frame(Kind k, Rec r) : kind(k), rec(r) {}

    Kind kind;  // kObject or kArray
    Rec rec;    // the object's record kind, or the array's element kind
    Field field = Field::kNone;  // object: the field the next value fills
    std::string key;   // object: the key of `field` as written, for messages
    size_t count = 0;  // array: elements begun
  };

  bool Scalar(Kind kind, std::string_view text, bool b);
  bool Open(Kind kind);
  bool Close();

  void BeginSkip() { skip_depth_ = 1; }
  void SetNumber(Field f, const std::string& key, std::string_view text);
  std::string* StringTarget(Field f);
  void ClearList(Field f);
  void BeginList(Field f);
  void AppendElement(Rec rec);

  // Where the value under the innermost object stands, e.g.
  // "collections[0].children[2]"; empty at the top level.
  std::string Path(size_t frames) const;
  void TypeError(std::string message);
  void FieldError(const std::string& key, const char* expected, Kind got);
  void ElementError(Kind got);

  const Rec doc_;
  Records records_;
  std::vector<Frame> frames_;
  std::vector<CollectionNode> open_nodes_;
  std::vector<std::vector<CollectionNode>> open_lists_;
  std::string_view text_;                            // the caller's text
  const rapidjson::MemoryStream* stream_ = nullptr;  // what RapidJSON reads
  size_t skip_depth_ = 0;  // open arrays and objects inside a skipped value
  bool syntax_failed_ = false;
  bool probe_failed_ = false;
  std::string probe_error_;
  Error type_error_;
};

Error DocumentHandler::Read(std::string_view text) {
  std::string without_surrogates;
  std::string without_huge_numbers;
  const std::string_view input =
      ReplaceHugeNumbers(ReplaceLoneSurrogateEscapes(text, &without_surrogates),
                         &without_huge_numbers);
  rapidjson::MemoryStream stream(input.data(), input.size());
  text_ = text;
  stream_ = &stream;
  rapidjson::Reader reader;
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseIterativeFlag |
                   rapidjson::kParseNumbersAsStringsFlag>(stream, *this);
  rapidjson::ParseErrorCode code = result.Code();
  size_t offset = result.Offset();
  // The stream reads a NUL byte as the end of the text: a NUL after the value
  // is characters after the value.
  if (!result.IsError() && stream.Tell() != input.size()) {
    code = rapidjson::kParseErrorDocumentRootNotSingular;
    offset = stream.Tell();
  }
  if (code == rapidjson::kParseErrorNone) return type_error_;
  syntax_failed_ = true;
  std::string what;
  if (offset < input.size() && input[offset] == '\0') {
    what = "Unexpected NUL byte";  // RapidJSON takes it for the end
  } else {
    what = rapidjson::GetParseError_En(code);
    if (!what.empty() && what.back() == '.') what.pop_back();
  }
  return Error::New("json: syntax error at offset " + std::to_string(offset) +
                    ": " + what);
}

bool DocumentHandler::Key(const char* s, rapidjson::SizeType n, bool) {
  if (skip_depth_ > 0) return true;
  Frame& top = frames_.back();  // keys come only inside objects
  const std::string_view key(s, n);
  top.field = FieldFor(top.rec, key);
  if (top.field != Field::kNone) top.key.assign(key);
  return true;
}

bool DocumentHandler::Scalar(Kind kind, std::string_view text, bool b) {
  if (skip_depth_ > 0) return true;
  if (frames_.empty()) {  // the top-level value
    if (kind != Kind::kNull) {
      probe_failed_ = true;
      TypeError(std::string("json: the document must be an object or null, "
                            "got ") +
                KindName(kind));
    }
    return true;
  }
  Frame& top = frames_.back();
  if (top.kind == Kind::kArray) {
    if (kind == Kind::kNull) {
      AppendElement(top.rec);  // a null element is an empty record
    } else {
      ElementError(kind);
    }
    ++top.count;
    return true;
  }
  const Field f = top.field;
  switch (TypeOf(f)) {
    case Type::kNone:
      break;
    case Type::kProbe:
      if (kind == Kind::kString) {
        AssignUtf8(text, &probe_error_);
      } else if (kind == Kind::kNull) {
        probe_error_.clear();
      } else {
        probe_failed_ = true;
      }
      break;
    case Type::kString:
      if (kind == Kind::kString) {
        AssignUtf8(text, StringTarget(f));
      } else if (kind == Kind::kNull) {
        StringTarget(f)->clear();
      } else {
        FieldError(top.key, "a string", kind);
      }
      break;
    case Type::kInt:
      if (kind == Kind::kNumber) {
        SetNumber(f, top.key, text);
      } else if (kind == Kind::kNull) {
        SetNumber(f, top.key, "0");
      } else {
        FieldError(top.key, "an integer", kind);
      }
      break;
    case Type::kCloud: {
      bool& cloud = records_.assets.Assets.back().Cloud;
      if (kind == Kind::kBool) {
        cloud = b;
      } else if (kind == Kind::kNull) {
        cloud = false;
      } else if (kind == Kind::kString) {
        cloud = text == "cloud";
      } else {
        FieldError(top.key, "a boolean or a status word", kind);
      }
      break;
    }
    case Type::kFlag: {
      bool& flag = f == Field::kExportCurrent ? records_.export_result.Current
                                              : records_.export_output_failed;
      if (kind == Kind::kBool) {
        flag = b;
      } else if (kind == Kind::kNull) {
        flag = false;
      } else {
        FieldError(top.key, "a boolean", kind);
      }
      break;
    }
    case Type::kArray:
      if (kind == Kind::kNull) {
        ClearList(f);
      } else {
        FieldError(top.key, "an array", kind);
      }
      break;
  }
  return true;
}

bool DocumentHandler::Open(Kind kind) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  if (frames_.empty()) {  // the top-level value
    if (kind == Kind::kObject) {
      frames_.emplace_back(Kind::kObject, doc_);
    } else {
      probe_failed_ = true;
      TypeError(std::string("json: the document must be an object or null, "
                            "got ") +
                KindName(kind));
      BeginSkip();
    }
    return true;
  }
  Frame& top = frames_.back();
  if (top.kind == Kind::kArray) {
    if (kind != Kind::kObject) {
      ElementError(kind);
      ++top.count;
      BeginSkip();
      return true;
    }
    ++top.count;
    const Rec rec = top.rec;
    if (rec == Rec::kNode) {
      open_nodes_.emplace_back();  // appended to its list when it closes
    } else {
      AppendElement(rec);
    }
    frames_.emplace_back(Kind::kObject, rec);
    return true;
  }
  const Field f = top.field;
  switch (TypeOf(f)) {
    case Type::kNone:
      break;
    case Type::kProbe:
      probe_failed_ = true;
      break;
    case Type::kArray:
      if (kind == Kind::kArray) {
        BeginList(f);
        frames_.emplace_back(Kind::kArray, ElementOf(f));
        return true;
      }
      FieldError(top.key, "an array", kind);
      break;
    case Type::kString:
      FieldError(top.key, "a string", kind);
      break;
    case Type::kInt:
      FieldError(top.key, "an integer", kind);
      break;
    case Type::kCloud:
      FieldError(top.key, "a boolean or a status word", kind);
      break;
    case Type::kFlag:
      FieldError(top.key, "a boolean", kind);
      break;
  }
  BeginSkip();
  return true;
}

bool DocumentHandler::Close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  const Kind kind = frames_.back().kind;
  const Rec rec = frames_.back().rec;
  frames_.pop_back();
  if (rec != Rec::kNode) return true;  // filled in place
  if (kind == Kind::kObject) {
    open_lists_.back().push_back(std::move(open_nodes_.back()));
    open_nodes_.pop_back();
    return true;
  }
  // A list of nodes: it belongs to the node or document it stands in.
  std::vector<CollectionNode>& target = frames_.back().rec == Rec::kNode
                                            ? open_nodes_.back().Children
                                            : records_.collections;
  target = std::move(open_lists_.back());
  open_lists_.pop_back();
  return true;
}

void DocumentHandler::SetNumber(Field f, const std::string& key,
                                std::string_view text) {
  if (type_error_) return;  // the record is discarded anyway
  int64_t v = 0;
  if (text.find_first_of(".eE") != std::string_view::npos) {
    TypeError("json: \"" + key + "\"" + Path(frames_.size()) +
              " must be an integer, got number " + NumberForMessage(text));
    return;
  }
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) {
    TypeError("json: \"" + key + "\"" + Path(frames_.size()) +
              " must be an integer within the signed 64-bit range, got "
              "number " +
              NumberForMessage(text));
    return;
  }
  if (f == Field::kTotal) {
    records_.assets.Total = v;
  } else {
    records_.export_result.Size = v;
  }
}

std::string* DocumentHandler::StringTarget(Field f) {
  switch (f) {
    case Field::kExportFilename:
      return &records_.export_result.Filename;
    case Field::kExportCloud:
      return &records_.export_result.Cloud;
    case Field::kExportError:
      return &records_.export_result.Error;
    case Field::kExportCause:
      return &records_.export_cause;
    case Field::kAlbumID:
      return &records_.albums.back().ID;
    case Field::kAlbumTitle:
      return &records_.albums.back().Title;
    case Field::kAssetID:
      return &records_.assets.Assets.back().ID;
    case Field::kAssetFilename:
      return &records_.assets.Assets.back().Filename;
    case Field::kNodeID:
      return &open_nodes_.back().ID;
    case Field::kNodeName:
      return &open_nodes_.back().Name;
    default:
      return &open_nodes_.back().Kind;
  }
}

void DocumentHandler::ClearList(Field f) {
  switch (f) {
    case Field::kAlbums:
      records_.albums.clear();
      break;
    case Field::kAssets:
      records_.assets.Assets.clear();
      break;
    case Field::kCollections:
      records_.collections.clear();
      break;
    default:
      open_nodes_.back().Children.clear();
      break;
  }
}

void DocumentHandler::BeginList(Field f) {
  switch (f) {
    case Field::kAlbums:
    case Field::kAssets:
      ClearList(f);  // a later array replaces an earlier one
      break;
    default:
      open_lists_.emplace_back();  // moved into place when it closes
      break;
  }
}

void DocumentHandler::AppendElement(Rec rec) {
  switch (rec) {
    case Rec::kAlbum:
      records_.albums.emplace_back();
      break;
    case Rec::kAsset:
      records_.assets.Assets.emplace_back();
      break;
    default:
      open_lists_.back().emplace_back();
      break;
  }
}

std::string DocumentHandler::Path(size_t frames) const {
  std::string path;
  for (size_t i = 0; i + 1 < frames; ++i) {
    const Frame& f = frames_[i];
    if (f.kind == Kind::kObject) {
      if (!path.empty()) path += '.';
      path += f.key;
    } else {
      path += '[' + std::to_string(f.count - 1) + ']';
    }
  }
  return path.empty() ? path : " at " + path;
}

void DocumentHandler::TypeError(std::string message) {
  if (!type_error_) type_error_ = Error::New(std::move(message));
}

void DocumentHandler::FieldError(const std::string& key, const char* expected,
                                 Kind got) {
  if (type_error_) return;
  TypeError("json: \"" + key + "\"" + Path(frames_.size()) + " must be " +
            expected + ", got " + KindName(got));
}

void DocumentHandler::ElementError(Kind got) {
  if (type_error_) return;
  // The innermost frame is the array, its parent the object that holds it.
  const size_t n = frames_.size();
  TypeError("json: element " + std::to_string(frames_[n - 1].count) + " of \"" +
            frames_[n - 2].key + "\"" + Path(n - 1) +
            " must be an object or null, got " + KindName(got));
}

}  // namespace

Result<std::vector<Album>> ParseAlbumsJSON(std::string_view jsonStr) {
  DocumentHandler doc(Rec::kAlbumsDoc);
  if (Error e = doc.Read(jsonStr)) {
    return Result<std::vector<Album>>::Fail(std::move(e));
  }
  return {std::move(doc.records().albums), Error()};
}

Result<AssetsResponse> ParseAssetsJSON(std::string_view jsonStr) {
  DocumentHandler doc(Rec::kAssetsDoc);
  Error e = doc.Read(jsonStr);
  if (doc.probe_ok() && !doc.probe_error().empty()) {
    return Result<AssetsResponse>::Fail(Error::New(doc.probe_error()));
  }
  if (e) return Result<AssetsResponse>::Fail(std::move(e));
  return {std::move(doc.records().assets), Error()};
}

Result<std::vector<CollectionNode>> ParseTreeJSON(std::string_view jsonStr) {
  DocumentHandler doc(Rec::kTreeDoc);
  Error e = doc.Read(jsonStr);
  if (doc.probe_ok() && !doc.probe_error().empty()) {
    return Result<std::vector<CollectionNode>>::Fail(
        Error::New(doc.probe_error()));
  }
  if (e) return Result<std::vector<CollectionNode>>::Fail(std::move(e));
  return {std::move(doc.records().collections), Error()};
}

Result<ExportResult> ParseExportResultJSON(std::string_view jsonStr) {
  DocumentHandler doc(Rec::kExportDoc);
  if (Error e = doc.Read(jsonStr)) {
    return Result<ExportResult>::Fail(std::move(e));
  }
  if (!doc.records().export_result.Error.empty()) {
    return Result<ExportResult>::Fail(
        Error::WithCause(std::move(doc.records().export_result.Error),
                         std::move(doc.records().export_cause),
                         doc.records().export_output_failed));
  }
  return {std::move(doc.records().export_result), Error()};
}

}  // namespace photos
