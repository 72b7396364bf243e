// Fuzz target of the four document readers. The same bytes go to all four:
// - a reader returns either an error and empty results, or records whose
//   strings are valid UTF-8; error texts are valid UTF-8 too;
// - a text that is not JSON fails all four readers with one message;
// - where RapidJSON's document model can read the text, a reference reading
//   of that model under the reading rules (written here apart from the
//   readers' event handler) predicts every record and every error: the
//   error probe's text, type errors, case-blind keys, later keys winning.
#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/photos/json.h"

namespace {

namespace rj = rapidjson;
using photos::Album;
using photos::Asset;
using photos::AssetsResponse;
using photos::CollectionNode;
using photos::ExportResult;

// ---------------------------------------------------------------------------
// Properties of every result.

bool Utf8(const std::vector<Album>& albums) {
  for (const Album& a : albums) {
    if (!fuzz::IsValidUtf8(a.ID) || !fuzz::IsValidUtf8(a.Title)) return false;
  }
  return true;
}

bool Utf8(const std::vector<Asset>& assets) {
  for (const Asset& a : assets) {
    if (!fuzz::IsValidUtf8(a.ID) || !fuzz::IsValidUtf8(a.Filename)) {
      return false;
    }
  }
  return true;
}

// Valid UTF-8 throughout (the inputs' length bounds the recursion).
bool WellFormed(const std::vector<CollectionNode>& nodes) {
  for (const CollectionNode& n : nodes) {
    if (!fuzz::IsValidUtf8(n.ID) || !fuzz::IsValidUtf8(n.Name) ||
        !fuzz::IsValidUtf8(n.Kind) || !WellFormed(n.Children)) {
      return false;
    }
  }
  return true;
}

bool Utf8(const ExportResult& r) {
  return fuzz::IsValidUtf8(r.Filename) && fuzz::IsValidUtf8(r.Cloud) &&
         fuzz::IsValidUtf8(r.Error);
}

template <typename T>
void CheckShape(const photos::Result<T>& r) {
  if (r.error) {
    FUZZ_CHECK(r.value == T{});
    FUZZ_CHECK(fuzz::IsValidUtf8(r.error.message()));
    FUZZ_CHECK(!r.error.message().empty());
  }
}

// Messages of texts that are not a document at all.
bool IsSyntaxMessage(const photos::Error& e) {
  const std::string& m = e.message();
  return m.rfind("json: syntax error", 0) == 0;
}

// ---------------------------------------------------------------------------
// The reference reading of a document model.

// `in` with each byte that is not part of a well-formed sequence replaced by
// U+FFFD.
std::string Replaced(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    const size_t n = fuzz::Utf8Length(in);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      in.remove_prefix(1);
    } else {
      out += in.substr(0, n);
      in.remove_prefix(n);
    }
  }
  return out;
}

std::string_view View(const rj::Value& v) {
  return std::string_view(v.GetString(), v.GetStringLength());
}

// A key selects a field when it equals the field's key but for ASCII case
// (the keys of one record never differ only in case).
bool Selects(const rj::Value& key, std::string_view field) {
  const std::string_view k = View(key);
  if (k.size() != field.size()) return false;
  for (size_t i = 0; i < k.size(); ++i) {
    char c = k[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != field[i]) return false;
  }
  return true;
}

// Reads a document model into the records; any value of a wrong type
// anywhere, also one that a later key overrides, is a type error.
class Reference {
 public:
  bool type_error = false;

  void String(const rj::Value& v, std::string* out) {
    if (v.IsString()) {
      *out = Replaced(View(v));
    } else if (v.IsNull()) {
      out->clear();
    } else {
      type_error = true;
    }
  }

  void Bool(const rj::Value& v, bool* out) {
    if (v.IsBool()) {
      *out = v.GetBool();
    } else if (v.IsNull()) {
      *out = false;
    } else {
      type_error = true;
    }
  }

  void Int(const rj::Value& v, int64_t* out) {
    if (v.IsInt64()) {
      *out = v.GetInt64();
    } else if (v.IsNull()) {
      *out = 0;
    } else {
      type_error = true;
    }
  }

  template <typename T, typename ReadElement>
  void List(const rj::Value& v, std::vector<T>* out, ReadElement read) {
    if (v.IsNull()) {
      out->clear();
      return;
    }
    if (!v.IsArray()) {
      type_error = true;
      return;
    }
    out->clear();
    for (const rj::Value& e : v.GetArray()) {
      out->emplace_back();
      if (e.IsObject()) {
        (this->*read)(e, &out->back());
      } else if (!e.IsNull()) {
        type_error = true;
      }
    }
  }

  void ReadAlbum(const rj::Value& o, Album* a) {
    for (const auto& m : o.GetObject()) {
      if (Selects(m.name, "id")) String(m.value, &a->ID);
      if (Selects(m.name, "title")) String(m.value, &a->Title);
    }
  }

  void ReadAsset(const rj::Value& o, Asset* a) {
    for (const auto& m : o.GetObject()) {
      if (Selects(m.name, "id")) String(m.value, &a->ID);
      if (Selects(m.name, "filename")) String(m.value, &a->Filename);
      if (Selects(m.name, "cloud")) {
        const rj::Value& v = m.value;
        if (v.IsBool()) {
          a->Cloud = v.GetBool();
        } else if (v.IsNull()) {
          a->Cloud = false;
        } else if (v.IsString()) {
          a->Cloud = View(v) == "cloud";
        } else {
          type_error = true;
        }
      }
    }
  }

  void ReadNode(const rj::Value& o, CollectionNode* n) {
    for (const auto& m : o.GetObject()) {
      if (Selects(m.name, "id")) String(m.value, &n->ID);
      if (Selects(m.name, "name")) String(m.value, &n->Name);
      if (Selects(m.name, "kind")) String(m.value, &n->Kind);
      if (Selects(m.name, "children")) {
        List(m.value, &n->Children, &Reference::ReadNode);
      }
    }
  }
};

// What the readers must answer for one document model.
struct Expected {
  // Type errors met reading the text into each reader's record.
  bool albums_error = false;
  bool assets_error = false;
  bool tree_error = false;
  bool export_error = false;
  std::vector<Album> albums;
  AssetsResponse assets;
  std::vector<CollectionNode> collections;
  ExportResult export_result;
  // The failure's cause and whether the output failed, beside "error".
  std::string export_cause;
  bool export_output_failed = false;
  // The text read as an error document {"error": string}: whether that
  // succeeds, and the "error" it gives.
  bool probe_ok = true;
  std::string probe_error;
};

// Reads the top-level value: null is an empty record, an object is read by
// `read`, anything else is a type error. Returns whether a type error came.
template <typename ReadObject>
bool ReadTop(const rj::Value& doc, ReadObject read) {
  Reference ref;
  if (doc.IsObject()) {
    read(ref, doc.GetObject());
  } else if (!doc.IsNull()) {
    ref.type_error = true;
  }
  return ref.type_error;
}

Expected Expect(const rj::Value& doc) {
  Expected x;
  x.albums_error = ReadTop(doc, [&x](Reference& r, const auto& o) {
    for (const auto& m : o) {
      if (Selects(m.name, "albums")) {
        r.List(m.value, &x.albums, &Reference::ReadAlbum);
      }
    }
  });
  x.assets_error = ReadTop(doc, [&x](Reference& r, const auto& o) {
    for (const auto& m : o) {
      if (Selects(m.name, "assets")) {
        r.List(m.value, &x.assets.Assets, &Reference::ReadAsset);
      }
      if (Selects(m.name, "total")) r.Int(m.value, &x.assets.Total);
    }
  });
  x.tree_error = ReadTop(doc, [&x](Reference& r, const auto& o) {
    for (const auto& m : o) {
      if (Selects(m.name, "collections")) {
        r.List(m.value, &x.collections, &Reference::ReadNode);
      }
    }
  });
  x.export_error = ReadTop(doc, [&x](Reference& r, const auto& o) {
    ExportResult& er = x.export_result;
    for (const auto& m : o) {
      if (Selects(m.name, "filename")) r.String(m.value, &er.Filename);
      if (Selects(m.name, "size")) r.Int(m.value, &er.Size);
      if (Selects(m.name, "cloud")) r.String(m.value, &er.Cloud);
      if (Selects(m.name, "error")) r.String(m.value, &er.Error);
      if (Selects(m.name, "cause")) r.String(m.value, &x.export_cause);
      if (Selects(m.name, "output")) r.Bool(m.value, &x.export_output_failed);
      if (Selects(m.name, "current")) r.Bool(m.value, &er.Current);
    }
  });
  x.probe_ok = doc.IsObject() || doc.IsNull();
  if (doc.IsObject()) {
    for (const auto& m : doc.GetObject()) {
      if (!Selects(m.name, "error")) continue;
      if (m.value.IsString()) {
        x.probe_error = Replaced(View(m.value));
      } else if (m.value.IsNull()) {
        x.probe_error.clear();
      } else {
        x.probe_ok = false;
      }
    }
  }
  return x;
}

// Checks a reader with an error probe (assets, tree) against the reference:
// a non-empty "error" wins, then a type error, then the records.
template <typename T>
void CheckProbed(const photos::Result<T>& got, const Expected& x,
                 bool type_error, const T& want) {
  if (x.probe_ok && !x.probe_error.empty()) {
    FUZZ_CHECK(got.error && got.error.message() == x.probe_error);
  } else if (type_error) {
    FUZZ_CHECK(got.error && !IsSyntaxMessage(got.error));
  } else {
    FUZZ_CHECK(!got.error && got.value == want);
  }
}

// The reference applies where the document model reads the text exactly as
// the readers' tokenizer does. It does not for a \u escape of a surrogate
// (the readers take a lone one for U+FFFD, the model refuses or keeps its
// bytes), nor for a NUL byte (the model takes it for the end of the text;
// JSON has no place for one, so such a text is never a document).
bool HasSurrogateEscape(std::string_view text) {
  for (size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) !=
            std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto albums = photos::ParseAlbumsJSON(text);
  const auto assets = photos::ParseAssetsJSON(text);
  const auto tree = photos::ParseTreeJSON(text);
  const auto exported = photos::ParseExportResultJSON(text);

  CheckShape(albums);
  CheckShape(assets);
  CheckShape(tree);
  CheckShape(exported);
  FUZZ_CHECK(Utf8(albums.value));
  FUZZ_CHECK(Utf8(assets.value.Assets));
  FUZZ_CHECK(WellFormed(tree.value));
  FUZZ_CHECK(Utf8(exported.value));
  FUZZ_CHECK(exported.value.Error.empty());

  // A text that is not a document gives all four readers the same syntax
  // message. Only the albums reader never passes on a text of the
  // document's own as its error (the others do with "error"), so its
  // message tells which texts these are.
  if (IsSyntaxMessage(albums.error)) {
    const std::string& m = albums.error.message();
    FUZZ_CHECK(exported.error.message() == m);
    FUZZ_CHECK(assets.error.message() == m);
    FUZZ_CHECK(tree.error.message() == m);
  }

  if (HasSurrogateEscape(text)) return 0;
  const bool has_nul = text.find('\0') != std::string_view::npos;
  // Straight from memory, as the readers read: Document::Parse would skip a
  // byte-order mark (even a partial one) first.
  rj::MemoryStream stream(text.data(), text.size());
  rj::Document doc;
  doc.ParseStream<rj::kParseIterativeFlag, rj::UTF8<>>(stream);
  // The model refuses a number that no double holds, which is valid JSON
  // and which the readers accept; no reference reading is had then.
  if (doc.GetParseError() == rj::kParseErrorNumberTooBig) return 0;
  if (has_nul || doc.HasParseError()) {
    FUZZ_CHECK(IsSyntaxMessage(albums.error));
    return 0;
  }
  FUZZ_CHECK(!IsSyntaxMessage(albums.error));

  const Expected x = Expect(doc);
  if (x.albums_error) {
    FUZZ_CHECK(albums.error && !IsSyntaxMessage(albums.error));
  } else {
    FUZZ_CHECK(!albums.error && albums.value == x.albums);
  }
  CheckProbed(assets, x, x.assets_error, x.assets);
  CheckProbed(tree, x, x.tree_error, x.collections);
  const ExportResult& er = x.export_result;
  if (x.export_error) {
    FUZZ_CHECK(exported.error && !IsSyntaxMessage(exported.error));
  } else if (!er.Error.empty()) {
    FUZZ_CHECK(exported.error && exported.error.message() == er.Error);
    FUZZ_CHECK(exported.error.cause() == x.export_cause);
    FUZZ_CHECK(exported.error.outputFailed() == x.export_output_failed);
  } else {
    FUZZ_CHECK(!exported.error && exported.value == er);
  }
  return 0;
}
