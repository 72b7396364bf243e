// Tests of the JSON document readers: tables of documents with the records or
// the exact errors they read as, plus nesting and malformed-input sweeps.
#include "internal/photos/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace photos {

// Printers so that a failing case shows records rather than raw bytes.
void PrintTo(const Album& a, std::ostream* os) {
  *os << "Album{" << testing::PrintToString(a.ID) << ", "
      << testing::PrintToString(a.Title) << "}";
}
// An ostream writes a bool as a digit unless told otherwise, so the asset {"1", "a.jpg", false}
// prints as Asset{"1", "a.jpg", 0}. PrintToString quotes the strings, which keeps an empty id or a
// control byte visible in a failure message.
void PrintTo(const Asset& a, std::ostream* os) {
  *os << "Asset{" << testing::PrintToString(a.ID) << ", "
      << testing::PrintToString(a.Filename) << ", " << a.Cloud << "}";
}
// Prints the whole subtree by calling itself once per level, so the stack it needs grows with the
// depth of the tree. That suits the shallow trees of the tables. The deep-tree test compares with
// EXPECT_TRUE on == instead of EXPECT_EQ, so a failure there does not come through here.
void PrintTo(const CollectionNode& n, std::ostream* os) {
  *os << "Node{" << testing::PrintToString(n.ID) << ", "
      << testing::PrintToString(n.Name) << ", "
      << testing::PrintToString(n.Kind) << ", [";
  // Children are written back to back with no separator. Each one's own "Node{" and closing "]}"
  // mark where it starts and ends.
  for (const CollectionNode& c : n.Children) PrintTo(c, os);
  *os << "]}";
}
// Error is printed beside Current although a successful read leaves it empty, so a reader that put
// the document's error text into the value instead of the result's error would show up in the
// output.
void PrintTo(const ExportResult& r, std::ostream* os) {
  *os << "ExportResult{" << testing::PrintToString(r.Filename) << ", " << r.Size
      << ", " << testing::PrintToString(r.Cloud) << ", "
      << testing::PrintToString(r.Error) << ", " << r.Current << "}";
}
// Printing the vector makes gtest look up PrintTo for each Asset by argument-dependent lookup.
// That search covers namespace photos but not the unnamed namespace below, which is why these
// printers stand outside it.
void PrintTo(const AssetsResponse& r, std::ostream* os) {
  *os << "AssetsResponse{" << testing::PrintToString(r.Assets) << ", "
      << r.Total << "}";
}

namespace {

using std::string_literals::operator""s;

// The three UTF-8 bytes of U+FFFD, the replacement character. It is a std::string so that the
// tables can join it to literals with +, as in "a" + kFFFD + "b".
const std::string kFFFD = "\xEF\xBF\xBD";

// One document and what it reads as: the value, or else the exact error.
template <typename T>
struct Case {
  const char* name;
  // An owning string, because some rows build their document at run time, for example around 400
  // repeated digits.
  std::string json;
  // Rows that expect an error leave this as {}. RunTable does not read it for them and compares
  // the value with T{} instead.
  T want;
  // Compared with the whole message, not a part of it. Messages made by the readers start with
  // "json: ", while the text of an error document is expected bare, such as "album not found".
  std::string error = "";  // empty: no error expected
};

// T is deduced from the table, and Reader accepts the parse function itself, so one loop serves
// all four result types. The checks are EXPECT rather than ASSERT, so a failing row does not keep
// the later rows from running.
template <typename T, typename Reader>
void RunTable(const std::vector<Case<T>>& cases, Reader read) {
  for (const Case<T>& c : cases) {
    // Adds the row's name to each failure below, since the line number alone would be the same for
    // every row.
    SCOPED_TRACE(c.name);
    const Result<T> got = read(c.json);
    if (c.error.empty()) {
      EXPECT_FALSE(got.error) << got.error.message();
      EXPECT_EQ(got.value, c.want);
    } else {
      EXPECT_TRUE(got.error);
      EXPECT_EQ(got.error.message(), c.error);
      // The value must be empty even if reading had got some way before the error. In
      // {"albums":[{},{"title":true}]} the first element is fine, yet the expected result is an
      // empty list and not one album.
      EXPECT_EQ(got.value, T{});
    }
  }
}

// This reader differs from the other three in one rule: it does not look for an "error" key. A
// document holding just {"error":"album not found"} therefore reads as an empty list without an
// error.
TEST(ParseAlbumsJSON, Table) {
  using Albums = std::vector<Album>;
  // Keys match in any ASCII letter case and the last duplicate wins whole: after [{a,t},{c}] a
  // second array [{b}] gives one album with an empty title, so nothing of the earlier array leaks
  // through. Bad UTF-8 gives one U+FFFD per byte, not per sequence, so ED A0 80 becomes three. The
  // first type error is kept even if a later duplicate is fine, but a syntax error anywhere beats
  // it: in {"albums":[{"id":1}],} the reported offset 21 is the zero-based position of the final
  // brace.
  const std::vector<Case<Albums>> cases = {
      {"compact document",
       R"({"albums":[{"id":"A1","title":"Trip"},{"id":"A2","title":""}]})",
       {{"A1", "Trip"}, {"A2", ""}}},
      {"whitespace and any key order",
       " \n\t{ \"albums\" : [ { \"title\" : \"T\" ,\r\n \"id\" : \"X\" } ] } ",
       {{"X", "T"}}},
      {"empty list", R"({"albums":[]})", {}},
      {"albums absent", "{}", {}},
      {"albums null", R"({"albums":null})", {}},
      {"top-level null", " null ", {}},
      {"an error document is not looked for",
       R"({"error":"album not found"})",
       {}},
      {"keys in other letter case",
       R"({"Albums":[{"ID":"a","TiTlE":"t"}]})",
       {{"a", "t"}}},
      {"a key differing otherwise selects nothing",
       R"({"albums ":[{"id":"a"}],"album":[{"id":"b"}]})",
       {}},
      {"escaped key", R"({"\u0061lbums":[{"i\u0064":"x"}]})", {{"x", ""}}},
      {"later array replaces the earlier whole",
       R"({"albums":[{"id":"a","title":"t"},{"id":"c"}],"Albums":[{"id":"b"}]})",
       {{"b", ""}}},
      {"later folded key wins over earlier exact one",
       R"({"albums":[{"id":"a","ID":"b"}]})",
       {{"b", ""}}},
      {"later exact key wins over earlier folded one",
       R"({"albums":[{"ID":"b","id":"a"}]})",
       {{"a", ""}}},
      {"later null empties", R"({"albums":[{"id":"a"}],"albums":null})", {}},
      {"later null empties a string",
       R"({"albums":[{"title":"t","title":null}]})",
       {{"", ""}}},
      {"null element reads as an empty record",
       R"({"albums":[null,{"id":"a"},null]})",
       {{"", ""}, {"a", ""}, {"", ""}}},
      {"unknown keys at every level",
       R"({"v":1,"meta":{"albums":5,"x":[{"id":3}]},"albums":[{"id":"a",)"
       R"("extra":{"deep":[[null,true,{"id":false}]]},"n":-1.5e3}],"z":"s"})",
       {{"a", ""}}},
      {"escapes",
       R"({"albums":[{"id":"a\/b\\c\"d\n\t\b\f\r","title":"\u00e9\u20AC\ud83d\ude00"}]})",
       {{"a/b\\c\"d\n\t\b\f\r", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}}},
      {"escaped NUL stays in the string",
       R"({"albums":[{"id":"a\u0000b"}]})",
       {{"a\0b"s, ""}}},
      {"raw UTF-8 kept as it is",
       "{\"albums\":[{\"title\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F"
       "\xBF\xBF\"}]}",
       {{"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"}}},
      {"each invalid UTF-8 byte reads as U+FFFD",
       "{\"albums\":[{\"id\":\"a\xFF"
       "b\",\"title\":\"\xC3\"},"
       "{\"id\":\"\xE2\x82\",\"title\":\"\xC0\xAF\"},"
       "{\"id\":\"\xED\xA0\x80\",\"title\":\"\xF4\x90\x80\x80x\"},"
       "{\"id\":\"\x80\xBF\",\"title\":\"\xF8\x88\x80\x80\x80\"}]}",
       {{"a" + kFFFD + "b", kFFFD},
        {kFFFD + kFFFD, kFFFD + kFFFD},
        {kFFFD + kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD + "x"},
        {kFFFD + kFFFD, kFFFD + kFFFD + kFFFD + kFFFD + kFFFD}}},
      {"lone surrogate escapes read as U+FFFD",
       R"({"albums":[{"id":"\ud800","title":"\udc00"},)"
       R"({"id":"\uD800\u0041","title":"\ud800\ud83d\ude00"},)"
       R"({"id":"\ud800\udbff","title":"x\udfff\ud800"}]})",
       {{kFFFD, kFFFD},
        {kFFFD + "A", kFFFD + "\xF0\x9F\x98\x80"},
        {kFFFD + kFFFD, "x" + kFFFD + kFFFD}}},
      {"escaped backslashes before a surrogate-like text",
       R"({"albums":[{"id":"\\ud800","title":"\\\ud800"},)"
       R"({"id":"\uDBFF\uDFFF","title":"\\\\ud800\\"}]})",
       {{"\\ud800", "\\" + kFFFD}, {"\xF4\x8F\xBF\xBF", "\\\\ud800\\"}}},
      {"type error inside an unknown key is no error",
       R"({"x":{"albums":5},"albums":[]})",
       {}},

      {"albums as object",
       R"({"albums":{}})",
       {},
       R"(json: "albums" must be an array, got object)"},
      {"albums as string",
       R"({"albums":"a"})",
       {},
       R"(json: "albums" must be an array, got string)"},
      {"albums as boolean",
       R"({"albums":false})",
       {},
       R"(json: "albums" must be an array, got boolean)"},
      {"the key is named as written",
       R"({"ALBUMS":1})",
       {},
       R"(json: "ALBUMS" must be an array, got number)"},
      {"number element",
       R"({"albums":[1]})",
       {},
       R"(json: element 0 of "albums" must be an object or null, got number)"},
      {"string element after null",
       R"({"albums":[null,{},"x"]})",
       {},
       R"(json: element 2 of "albums" must be an object or null, got string)"},
      {"array element",
       R"({"albums":[[{"id":"a"}]]})",
       {},
       R"(json: element 0 of "albums" must be an object or null, got array)"},
      {"number for a string",
       R"({"albums":[{"id":1}]})",
       {},
       R"(json: "id" at albums[0] must be a string, got number)"},
      {"boolean for a string",
       R"({"albums":[{},{"title":true}]})",
       {},
       R"(json: "title" at albums[1] must be a string, got boolean)"},
      {"object for a string",
       R"({"albums":[{"title":{"a":1}}]})",
       {},
       R"(json: "title" at albums[0] must be a string, got object)"},
      {"first type error is the one reported",
       R"({"albums":[{"id":1},{"title":false}],"albums":7})",
       {},
       R"(json: "id" at albums[0] must be a string, got number)"},
      {"type error reported though a later value is fine",
       R"({"albums":[{"id":1,"id":"ok"}]})",
       {},
       R"(json: "id" at albums[0] must be a string, got number)"},
      {"a later syntax error wins over a type error",
       R"({"albums":[{"id":1}],})",
       {},
       "json: syntax error at offset 21: Missing a name for object member"},
      {"top-level array",
       R"([{"albums":[]}])",
       {},
       "json: the document must be an object or null, got array"},
      {"top-level string",
       R"("albums")",
       {},
       "json: the document must be an object or null, got string"},
      {"top-level number",
       "0",
       {},
       "json: the document must be an object or null, got number"},
      {"top-level boolean",
       "true",
       {},
       "json: the document must be an object or null, got boolean"},
  };
  RunTable(cases, ParseAlbumsJSON);
}

// The order of precedence here is syntax error, then the document's own error text, then type
// errors. So {"error":"boom","total":"x"} reports "boom", while the same document with a trailing
// comma reports the syntax error. An "error" that is empty, null or not a string does not count,
// and the document is read as an asset list.
TEST(ParseAssetsJSON, Table) {
  // "total" is judged by its written form: 1.0 and 1e2 are refused although their values are
  // whole, and 9223372036854775807 must survive exactly, which a double could not hold. One more
  // is out of range. Messages quote at most 40 characters of a number, so a 45-digit total is
  // shown as its first 40 digits and "...". Under skipped keys a number of any size is accepted.
  // For "cloud", true and the exact word "cloud" give true; other strings, such as "Cloud" or
  // "icloud", give false without an error.
  const std::vector<Case<AssetsResponse>> cases = {
      {"compact document",
       R"({"assets":[{"id":"1","filename":"a.jpg","cloud":"local"},)"
       R"({"id":"2","filename":"b.heic","cloud":"cloud"}],"total":2})",
       {{{"1", "a.jpg", false}, {"2", "b.heic", true}}, 2}},
      {"total absent",
       R"({"assets":[{"id":"1"},{"id":"2"},{"id":"3"}]})",
       {{{"1", "", false}, {"2", "", false}, {"3", "", false}}, 0}},
      {"total differs from the list", R"({"assets":[],"total":7})", {{}, 7}},
      {"total null", R"({"total":null})", {}},
      {"later total wins", R"({"total":5,"Total":3})", {{}, 3}},
      {"later null total empties", R"({"total":5,"total":null})", {}},
      {"total extremes", R"({"total":-9223372036854775808})", {{}, INT64_MIN}},
      {"total largest", R"({"total":9223372036854775807})", {{}, INT64_MAX}},
      {"total minus zero", R"({"total":-0})", {}},
      {"cloud words, booleans, null and absent",
       R"({"assets":[{"cloud":"cloud"},{"cloud":"local"},{"cloud":true},)"
       R"({"cloud":false},{"cloud":null},{}]})",
       {{{"", "", true},
         {"", "", false},
         {"", "", true},
         {"", "", false},
         {"", "", false},
         {"", "", false}}}},
      {"other cloud strings read as false",
       R"({"assets":[{"cloud":"Cloud"},{"cloud":""},{"cloud":"icloud"}]})",
       {{{"", "", false}, {"", "", false}, {"", "", false}}}},
      {"cloud key in other case, later null wins",
       R"({"assets":[{"CLOUD":true},{"cloud":true,"Cloud":null}]})",
       {{{"", "", true}, {"", "", false}}}},
      {"null asset element",
       R"({"assets":[null],"total":1})",
       {{{"", "", false}}, 1}},
      {"top-level null", "null", {}},

      {"error document",
       R"({"error":"album not found"})",
       {},
       "album not found"},
      {"error key in other case",
       R"({"Error":"album_id is required"})",
       {},
       "album_id is required"},
      {"error text exactly as decoded",
       R"({"error":"  Album \"X\"\tnot found\u00e9 "})",
       {},
       "  Album \"X\"\tnot found\xC3\xA9 "},
      {"error text with invalid UTF-8",
       "{\"error\":\"bad\xFF\"}",
       {},
       "bad" + kFFFD},
      {"error wins over assets",
       R"({"assets":[{"id":"1"}],"total":1,"error":"boom"})",
       {},
       "boom"},
      {"error wins over a type error elsewhere",
       R"({"error":"boom","total":"x","assets":{}})",
       {},
       "boom"},
      {"later error wins", R"({"error":"","ERROR":"late"})", {}, "late"},
      {"empty error reads the assets",
       R"({"error":"","assets":[{"id":"a"},{"id":"b"}],"total":2})",
       {{{"a", "", false}, {"b", "", false}}, 2}},
      {"null error reads the assets", R"({"error":null,"total":1})", {{}, 1}},
      {"later null error reads the assets",
       R"({"error":"boom","error":null,"total":1})",
       {{}, 1}},
      {"number error is skipped",
       R"({"error":5,"assets":[{"id":"a"}]})",
       {{{"a", "", false}}}},
      {"object error is skipped",
       R"({"error":{"error":"x","assets":5},"assets":[{"id":"a"}]})",
       {{{"a", "", false}}}},
      {"a non-string among two errors fails the probe",
       R"({"error":"boom","error":[1],"total":4})",
       {{}, 4}},
      {"syntax error wins over the error text",
       R"({"error":"boom",})",
       {},
       "json: syntax error at offset 16: Missing a name for object member"},
      {"probe failure is not reported",
       R"({"error":true,"total":"x"})",
       {},
       R"(json: "total" must be an integer, got string)"},

      {"total with fraction",
       R"({"total":1.0})",
       {},
       R"(json: "total" must be an integer, got number 1.0)"},
      {"total with exponent",
       R"({"total":1e2})",
       {},
       R"(json: "total" must be an integer, got number 1e2)"},
      {"total with capital exponent",
       R"({"total":-2E+0})",
       {},
       R"(json: "total" must be an integer, got number -2E+0)"},
      {"total above the range",
       R"({"total":9223372036854775808})",
       {},
       R"(json: "total" must be an integer within the signed 64-bit range, )"
       R"(got number 9223372036854775808)"},
      {"total below the range",
       R"({"total":-9223372036854775809})",
       {},
       R"(json: "total" must be an integer within the signed 64-bit range, )"
       R"(got number -9223372036854775809)"},
      {"long number cut short in the message",
       R"({"total":123456789012345678901234567890123456789012345})",
       {},
       R"(json: "total" must be an integer within the signed 64-bit range, )"
       R"(got number 1234567890123456789012345678901234567890...)"},
      // Valid JSON of any magnitude, beyond a double's range too.
      {"numbers no double holds in skipped keys",
       R"({"x":1e400,"assets":[{"id":"a","n":-1E+99999999999999999999}],)"
       R"("y":[)" +
           std::string(400, '9') + R"(,1e-400,0.)" + std::string(400, '0') +
           R"(1e400],"total":2})",
       {{{"a", "", false}}, 2}},
      {"total beyond a double's range",
       R"({"total":1e400})",
       {},
       R"(json: "total" must be an integer, got number 1e400)"},
      {"total of 400 digits",
       R"({"total":)" + std::string(400, '9') + "}",
       {},
       R"(json: "total" must be an integer within the signed 64-bit range, )"
       R"(got number 9999999999999999999999999999999999999999...)"},
      {"number text inside strings is left alone",
       R"({"assets":[{"id":"1e400","filename":"\"1e400\\"}],"total":1})",
       {{{"1e400", "\"1e400\\", false}}, 1}},
      {"total as string",
       R"({"total":"3"})",
       {},
       R"(json: "total" must be an integer, got string)"},
      {"total as boolean",
       R"({"total":true})",
       {},
       R"(json: "total" must be an integer, got boolean)"},
      {"total as array",
       R"({"total":[1]})",
       {},
       R"(json: "total" must be an integer, got array)"},
      {"cloud as number",
       R"({"assets":[{"cloud":1}]})",
       {},
       R"(json: "cloud" at assets[0] must be a boolean or a status word, )"
       R"(got number)"},
      {"cloud as array",
       R"({"assets":[{},{"cloud":["cloud"]}]})",
       {},
       R"(json: "cloud" at assets[1] must be a boolean or a status word, )"
       R"(got array)"},
      {"cloud as object",
       R"({"assets":[{"cloud":{}}]})",
       {},
       R"(json: "cloud" at assets[0] must be a boolean or a status word, )"
       R"(got object)"},
      {"filename as number",
       R"({"assets":[{"filename":2}]})",
       {},
       R"(json: "filename" at assets[0] must be a string, got number)"},
      {"assets as object",
       R"({"assets":{"id":"1"}})",
       {},
       R"(json: "assets" must be an array, got object)"},
      {"top-level array",
       "[]",
       {},
       "json: the document must be an object or null, got array"},
  };
  RunTable(cases, ParseAssetsJSON);
}

// Builds an expected node with the children optional, so that a leaf can be written as Node("A1",
// "Rome", "album"). The arguments are taken by value and moved on, which spares a copy of each
// nested subtree at every level of an expected tree.
CollectionNode Node(std::string id, std::string name, std::string kind,
                    std::vector<CollectionNode> children = {}) {
  return {std::move(id), std::move(name), std::move(kind), std::move(children)};
}

// Error documents are treated as in the assets reader: a non-empty error string wins over the
// collections, and a number there is skipped. Null nodes read as empty records and null children
// as an empty list, so both are valid at any level.
TEST(ParseTreeJSON, Table) {
  using Nodes = std::vector<CollectionNode>;
  // Error paths use zero-based indexes and the keys as the document spells them, so "Collections"
  // and "Children" give Collections[0].Children[0]. A wrong field is located by its own node. A
  // wrong element is located by its index in the list plus the path of the node that owns the
  // list: the 3 in the nested row is element 0 of "children" at collections[0].children[1].
  const std::vector<Case<Nodes>> cases = {
      {"folders and albums",
       R"({"collections":[{"id":"F1","name":"Trips","kind":"folder",)"
       R"("children":[{"id":"A1","name":"Rome","kind":"album","children":[]},)"
       R"({"id":"F2","name":"Old","kind":"folder","children":[)"
       R"({"id":"A2","name":"1999","kind":"album","children":[]}]}]},)"
       R"({"id":"A3","name":"Untitled","kind":"album","children":[]}]})",
       {Node("F1", "Trips", "folder",
             {Node("A1", "Rome", "album"),
              Node("F2", "Old", "folder", {Node("A2", "1999", "album")})}),
        Node("A3", "Untitled", "album")}},
      {"node without children or id",
       R"({"collections":[{"name":"N","kind":"album"}]})",
       {Node("", "N", "album")}},
      {"null node and null children",
       R"({"collections":[null,{"kind":"folder","children":null},)"
       R"({"children":[null]}]})",
       {Node("", "", ""), Node("", "", "folder"),
        Node("", "", "", {Node("", "", "")})}},
      {"later children replace the earlier",
       R"({"collections":[{"children":[{"id":"a"},{"id":"b"}],)"
       R"("Children":[{"id":"c"}]}]})",
       {Node("", "", "", {Node("c", "", "")})}},
      {"later null children empty",
       R"({"collections":[{"children":[{"id":"a"}],"children":null}]})",
       {Node("", "", "")}},
      {"later collections replace the earlier",
       R"({"collections":[{"id":"a"}],"COLLECTIONS":[{"id":"b"}]})",
       {Node("b", "", "")}},
      {"ASCII case folding only",
       "{\"collections\":[{\"\\u212Aind\":\"album\",\"K\xC4\xB0nd\":\"x\","
       "\"KIND\":\"folder\"}]}",
       {Node("", "", "folder")}},
      {"unknown keys at every level",
       R"({"x":1,"collections":[{"y":{"z":[1,{"q":null}]},"name":"n",)"
       R"("children":[{"w":[],"id":"c"}],"t":true}],"u":[[]]})",
       {Node("", "n", "", {Node("c", "", "")})}},
      {"collections absent", R"({"total":1})", {}},
      {"error document",
       R"({"error":"library unavailable"})",
       {},
       "library unavailable"},
      {"error wins over collections",
       R"({"collections":[{"id":"a"}],"error":"x"})",
       {},
       "x"},
      {"empty error reads the tree",
       R"({"error":"","collections":[{"id":"a"}]})",
       {Node("a", "", "")}},
      {"number error is skipped",
       R"({"error":1,"collections":[{"id":"a"}]})",
       {Node("a", "", "")}},

      {"children as object",
       R"({"collections":[{"children":{}}]})",
       {},
       R"(json: "children" at collections[0] must be an array, got object)"},
      {"nested name as number",
       R"({"collections":[{"children":[{},{"name":5}]}]})",
       {},
       R"(json: "name" at collections[0].children[1] must be a string, )"
       R"(got number)"},
      {"nested element as number",
       R"({"collections":[{"children":[{},{"children":[3]}]}]})",
       {},
       R"(json: element 0 of "children" at collections[0].children[1] )"
       R"(must be an object or null, got number)"},
      {"path names the keys as written",
       R"({"Collections":[{"Children":[{"KIND":false}]}]})",
       {},
       R"(json: "KIND" at Collections[0].Children[0] must be a string, )"
       R"(got boolean)"},
      {"collections as string",
       R"({"collections":"x"})",
       {},
       R"(json: "collections" must be an array, got string)"},
  };
  RunTable(cases, ParseTreeJSON);
}

// Here a type error beats the document's error text, the reverse of the assets and tree readers:
// {"error":"write failed","size":"x"} reports the size. An "error" of the wrong type is itself a
// type error and is not skipped. "cloud" must be a string, so the true that an asset accepts is
// refused.
TEST(ParseExportResultJSON, Table) {
  // Each row gives file name, size, cloud and error text. The last is empty in every successful
  // row, because a non-empty error makes the read fail, and then the file name, size and cloud
  // that came with it are dropped as well.
  const std::vector<Case<ExportResult>> cases = {
      {"success",
       R"({"filename":"0001_ABC.jpg","size":123456,"cloud":"local"})",
       {"0001_ABC.jpg", 123456, "local", ""}},
      {"success in other key order and case",
       R"( { "Cloud" : "cloud" , "SIZE" : 0 , "fileName" : "x.heic" } )",
       {"x.heic", 0, "cloud", ""}},
      {"empty error is success",
       R"({"error":"","filename":"a","size":1,"cloud":"cloud"})",
       {"a", 1, "cloud", ""}},
      {"null error is success",
       R"({"error":null,"filename":"a"})",
       {"a", 0, "", ""}},
      {"later size wins", R"({"size":1,"Size":2})", {"", 2, "", ""}},
      {"invalid UTF-8 in the file name",
       "{\"filename\":\"\xFE.jpg\"}",
       {kFFFD + ".jpg", 0, "", ""}},
      {"top-level null", "null", {}},
      {"empty object", "{}", {}},

      {"error document with cloud",
       R"({"error":"write failed","cloud":"cloud"})",
       {},
       "write failed"},
      {"error document drops the other fields",
       R"({"filename":"a.jpg","size":5,"cloud":"local","error":"no resources"})",
       {},
       "no resources"},
      {"later error wins",
       R"({"error":"first","Error":"second"})",
       {},
       "second"},
      {"size as string",
       R"({"size":"12"})",
       {},
       R"(json: "size" must be an integer, got string)"},
      {"size with fraction",
       R"({"filename":"a","size":1.5})",
       {},
       R"(json: "size" must be an integer, got number 1.5)"},
      {"size with exponent",
       R"({"size":12e-1})",
       {},
       R"(json: "size" must be an integer, got number 12e-1)"},
      {"cloud is a plain string here",
       R"({"cloud":true})",
       {},
       R"(json: "cloud" must be a string, got boolean)"},
      {"error as number",
       R"({"error":5})",
       {},
       R"(json: "error" must be a string, got number)"},
      {"type error wins over the error text",
       R"({"error":"write failed","size":"x"})",
       {},
       R"(json: "size" must be an integer, got string)"},
      {"top-level string",
       R"("write failed")",
       {},
       "json: the document must be an object or null, got string"},
  };
  RunTable(cases, ParseExportResultJSON);
}

// The keys an export's document may add: the cause and the output's failure
// in an error document, "current" in a success.
TEST(ParseExportResultJSON, CauseOutputAndCurrent) {
  // Holds no expected value, because every row is a failure and the loop requires an empty
  // ExportResult for each.
  struct Want {
    const char* json;
    std::string error, cause;
    bool output;
  };
  // The key order does not matter, and a null "cause" or "output" counts as absent. In the last
  // row the wrong type of "output" replaces the text "failed" with the reader's own message, and
  // the output flag stays false.
  const Want failures[] = {
      {R"({"error":"write failed","cause":"No space left on device",)"
       R"("output":true})",
       "write failed", "No space left on device", true},
      {R"({"output":false,"cause":"not a readable image","error":"failed"})",
       "failed", "not a readable image", false},
      {R"({"error":"failed","Cause":null,"output":null})", "failed", "", false},
      {R"({"error":"failed"})", "failed", "", false},
      {R"({"error":"failed","output":"yes"})",
       R"(json: "output" must be a boolean, got string)", "", false},
  };
  for (const Want& w : failures) {
    SCOPED_TRACE(w.json);
    const Result<ExportResult> r = ParseExportResultJSON(w.json);
    // The cause travels beside the message and is not joined to it, so the message must equal the
    // document's error text alone.
    EXPECT_EQ(r.error.message(), w.error);
    EXPECT_EQ(r.error.cause(), w.cause);
    EXPECT_EQ(r.error.outputFailed(), w.output);
    EXPECT_EQ(r.value, ExportResult{});
  }
  // Not const, because the same result object is assigned again from two further documents below.
  Result<ExportResult> kept = ParseExportResultJSON(
      R"({"filename":"a.jpg","size":3,"cloud":"local","current":true})");
  // Stops the test here on failure, since the value of a failed read is empty and the check of
  // Current would only repeat the failure with less detail.
  ASSERT_TRUE(kept.ok()) << kept.error.message();
  EXPECT_TRUE(kept.value.Current);
  // The assignment replaces the whole result, so the true read from the previous document cannot
  // carry over.
  kept = ParseExportResultJSON(R"({"filename":"a.jpg","current":false})");
  EXPECT_FALSE(kept.value.Current);
  kept = ParseExportResultJSON(R"({"current":1})");
  EXPECT_EQ(kept.error.message(),
            R"(json: "current" must be a boolean, got number)");
}

// Calls every reader on `json`; `check` gets each one's error and whether
// its value is empty.
template <typename Check>
void ForEachReader(const std::string& json, Check check) {
  // The four readers run one after another on the same text, and `check` is called right after
  // each. The name passed first tells the callers' failure messages which reader was at fault.
  const auto albums = ParseAlbumsJSON(json);
  check("albums", albums.error, albums.value.empty());
  const auto assets = ParseAssetsJSON(json);
  // An empty asset list would not be enough here, because a leftover Total would go unnoticed. The
  // comparison with a default record covers both.
  check("assets", assets.error, assets.value == AssetsResponse{});
  const auto tree = ParseTreeJSON(json);
  check("tree", tree.error, tree.value.empty());
  const auto result = ParseExportResultJSON(json);
  check("export", result.error, result.value == ExportResult{});
}

// Texts that are not one JSON value fail the same way in every reader.
TEST(Readers, SyntaxErrors) {
  // Both fields are std::string because some texts contain NUL bytes. Those rows use the s suffix,
  // which keeps the literal's full length; a plain literal would be cut at the first NUL, turning
  // "{}\0" into a valid "{}".
  struct SyntaxCase {
    std::string json;
    std::string error;
  };
  // Offsets count bytes from zero, and a text that ends too early is reported at its length: "{"
  // fails at 1, and four bytes of white space fail at 4.
  const std::string p = "json: syntax error at offset ";
  const std::vector<SyntaxCase> cases = {
      {"", p + "0: The document is empty"},
      {" \n\t ", p + "4: The document is empty"},
      {"{", p + "1: Missing a name for object member"},
      {"{}x", p + "2: The document root must not be followed by other values"},
      {"{} {}",
       p + "3: The document root must not be followed by other values"},
      {"null null",
       p + "5: The document root must not be followed by other values"},
      {"{\"error\":\"x\"}}",
       p + "13: The document root must not be followed by other values"},
      {"{}\0"s, p + "2: Unexpected NUL byte"},
      {"{\"albums\":[]}\0{}"s, p + "13: Unexpected NUL byte"},
      {"{\"error\":\"x\0\"}"s, p + "11: Unexpected NUL byte"},
      {"\0"s, p + "0: Unexpected NUL byte"},
      {"[1,]", p + "3: Invalid value"},
      {"{\"a\":1,}", p + "7: Missing a name for object member"},
      {"{'a':1}", p + "1: Missing a name for object member"},
      {"{\"a\" 1}", p + "5: Missing a colon after a name of object member"},
      {"{\"a\":[1 2]}", p + "8: Missing a comma or ']' after an array element"},
      {"{\"a\":01}", p + "6: Missing a comma or '}' after an object member"},
      {"{\"a\":1 // c\n}",
       p + "7: Missing a comma or '}' after an object member"},
      {"{\"a\":tru}", p + "8: Invalid value"},
      {"{\"a\":NaN}", p + "5: Invalid value"},
      {"{\"a\":+1}", p + "5: Invalid value"},
      {"{\"a\":.5}", p + "5: Invalid value"},
      {"{\"a\":1.}", p + "7: Miss fraction part in number"},
      {"{\"a\":1e}", p + "7: Miss exponent in number"},
      // A number too large for a double, then what cannot follow it.
      {"{\"a\":-1e31e3}",
       p + "10: Missing a comma or '}' after an object member"},
      {"{\"a\":1e400.5}",
       p + "10: Missing a comma or '}' after an object member"},
      {"{\"a\":--1e400}", p + "6: Invalid value"},
      {"{\"a\":1.e400}", p + "7: Miss fraction part in number"},
      {"{\"a\":\"x}", p + "8: Missing a closing quotation mark in string"},
      {"{\"a\":\"\\x\"}", p + "6: Invalid escape character in string"},
      {"{\"a\":\"\\u12\"}",
       p + "6: Incorrect hex digit after \\u escape in string"},
      {"{\"a\":\"\\ud800\\u\"}",
       p + "12: Incorrect hex digit after \\u escape in string"},
      {"{\"a\":\"\x01\"}", p + "6: Invalid escape character in string"},
      {"{\"a\":\xFF}", p + "5: Invalid value"},
      {"\xEF\xBB\xBF{}", p + "0: Invalid value"},
  };
  for (const SyntaxCase& c : cases) {
    // PrintToString escapes NUL and control bytes, which would be lost or garble the output if the
    // text were printed raw.
    SCOPED_TRACE(testing::PrintToString(c.json));
    ForEachReader(c.json, [&](const char* reader, const Error& e, bool empty) {
      EXPECT_EQ(e.message(), c.error) << reader;
      EXPECT_TRUE(empty) << reader;
    });
  }
}

// Returns `n` copies of `s` joined together, or an empty string when `n` is zero or less.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Any valid text is read however deep it nests, and a text cut short deep
// inside fails without exhausting the stack.
TEST(Readers, NestingOfAnyDepthIsRead) {
  // The smaller depth shows a plain nesting limit on its own. The larger one would overflow the
  // stack of a reader that recursed once per level.
  for (int depth : {3000, 1000000}) {
    SCOPED_TRACE(depth);
    // The nesting sits under an unknown key that comes before "albums". The reader has to skip it
    // all, find its way out at the right bracket and still read the one album that follows.
    const std::string skipped = "{\"x\":" + Repeat("[", depth) +
                                Repeat("]", depth) + ",\"albums\":[{}]}";
    const auto albums = ParseAlbumsJSON(skipped);
    EXPECT_FALSE(albums.error) << albums.error.message();
    EXPECT_EQ(albums.value.size(), 1u);
  }
  // Covers arrays and objects separately. At one million repeats the object form is 5,000,000
  // bytes long and ends just after a colon, where a value is due.
  for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
    const std::string cut = Repeat(open, 1000000);
    ForEachReader(cut, [](const char* reader, const Error& e, bool empty) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of
      // the message differs between the two texts. Requiring the syntax error matters for the "["
      // text, whose root would also be of the wrong type.
      EXPECT_EQ(e.message().rfind("json: syntax error at offset", 0), 0u)
          << reader << ": " << e.message();
      EXPECT_TRUE(empty) << reader;
    });
  }
}

// Folders nested `n` deep, the innermost holding one album.
std::string NestedFolders(int n) {
  // Every opening piece leaves one array and one object open, and "}]" closes such a pair, so both
  // are repeated `n` times. With n = 1 this gives
  // {"collections":[{"kind":"folder","children":[{"kind":"album"}]}]}; with n = 0 the album stands
  // at the top level.
  return "{\"collections\":" +
         Repeat("[{\"kind\":\"folder\",\"children\":", n) +
         "[{\"kind\":\"album\"}]" + Repeat("}]", n) + "}";
}

// The reader builds the tree without recursion, and the records copy,
// compare and free it without recursion (200,000 levels of recursion would
// overflow a thread's stack of 8 MiB).
TEST(Readers, DeepTreeIsReadWithoutRecursion) {
  for (int n : {3000, 200000}) {
    SCOPED_TRACE(n);
    const auto tree = ParseTreeJSON(NestedFolders(n));
    // There would be no tree to walk after a failed read, so the test ends here.
    ASSERT_FALSE(tree.error) << tree.error.message();
    int depth = 0;
    const std::vector<CollectionNode>* level = &tree.value;
    // Walks down with a pointer into the tree itself, so it neither recurses nor copies a subtree.
    // It stops at the first level that is not a single folder, which in a correct tree is the one
    // holding the album. Each folder passed adds one, so the count must equal `n`.
    while (level->size() == 1 && (*level)[0].Kind == "folder") {
      level = &(*level)[0].Children;
      ++depth;
    }
    EXPECT_EQ(depth, n);
    // Must hold before the next line indexes the level, which would be undefined on an empty
    // vector.
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ((*level)[0].Kind, "album");

    std::vector<CollectionNode> copy = tree.value;
    // Written as EXPECT_TRUE on == because a failing EXPECT_EQ would print both trees through the
    // recursive PrintTo and could overflow the stack at 200,000 levels.
    EXPECT_TRUE(copy == tree.value);
    // Follows the first child down to the node that has none, the album, so that the change below
    // is made at the greatest depth.
    CollectionNode* innermost = &copy[0];
    while (!innermost->Children.empty()) innermost = &innermost->Children[0];
    innermost->Name = "changed";
    // Proves two things at once: the copy shares no nodes with the original, and the comparison
    // goes all the way down, since the trees differ only in the innermost name.
    EXPECT_FALSE(copy == tree.value);
    // Assigns over a tree that is already deep, so the old nodes must be replaced without
    // recursion too. Both trees are destroyed at the end of each pass, which exercises freeing
    // them at this depth.
    copy = tree.value;
    EXPECT_TRUE(copy == tree.value);
  }
}

// A document that every reader accepts and that exercises all value kinds.
const std::string kRich =
    R"({"albums":[{"id":"a\u00e9","title":"T\"1"},null],)"
    R"("assets":[{"id":"x","filename":"f\\.jpg","cloud":true},)"
    R"({"cloud":"local"}],"total":-12,)"
    R"("collections":[{"id":"F","name":"N","kind":"folder",)"
    R"("children":[{"kind":"album","children":[]}]}],)"
    R"("filename":"e.jpg","size":42,"cloud":"cloud","error":"",)"
    R"("other":[1.5e3,false,null,{"k":[]}]})";

TEST(Readers, EveryProperPrefixFails) {
  // Confirms first that the complete text is accepted by all four readers; otherwise the failures
  // of its prefixes would prove nothing. The text's "error" is an empty string for this reason, as
  // any other string would make three of the readers fail.
  ForEachReader(kRich, [](const char* reader, const Error& e, bool) {
    EXPECT_FALSE(e) << reader << ": " << e.message();
  });
  // Runs from the empty text to the text without its last byte. The root object closes at that
  // last byte, so every shorter text is incomplete, also where the cut falls inside an escape, a
  // number or a word such as null.
  for (size_t n = 0; n < kRich.size(); ++n) {
    const std::string prefix = kRich.substr(0, n);
    ForEachReader(prefix, [&](const char* reader, const Error& e, bool empty) {
      EXPECT_TRUE(e) << reader << " accepted " << prefix;
      EXPECT_TRUE(empty) << reader;
    });
  }
}

// Any bytes give a document or an error with empty results, never a crash
// (the sanitizer build watches for memory faults).
TEST(Readers, MutatedBytesNeverCrash) {
  // The s suffix keeps the leading NUL; without it the string would be empty and the loop would
  // test nothing. The set mixes JSON punctuation, pieces of numbers and null, and bytes that are
  // not valid UTF-8 on their own.
  const std::string replacements = "\0\"\\{}[]:,\xFF\xC3\xED 1e-n"s;
  for (size_t i = 0; i < kRich.size(); ++i) {
    for (char r : replacements) {
      // Starts from a fresh copy each time, so changes do not pile up from one round to the next.
      std::string text = kRich;
      text[i] = r;
      ForEachReader(text, [&](const char* reader, const Error& e, bool empty) {
        // Some changes leave the text valid, for example a different letter inside a string, so
        // success is allowed. What must hold is that an error comes with an empty value.
        if (e) {
          EXPECT_TRUE(empty) << reader;
        }
      });
      // Inserts into the text that was already changed, so the replacement byte now stands twice
      // at `i`. With i = 0 and '[', the first text begins with one '[' in place of the brace and
      // the second with two. This also shifts every later byte by one.
      text.insert(i, 1, r);
      ForEachReader(text, [&](const char* reader, const Error& e, bool empty) {
        if (e) {
          EXPECT_TRUE(empty) << reader;
        }
      });
    }
  }
}

}  // namespace
}  // namespace photos
