/*
 * Checks JSON encoding and decoding against exact text, mostly through one wide record whose
 * static field table maps C++ members to JSON keys. Encoding walks that table in order, while
 * decoding writes onto a record that may already hold values, so many tests prefill it to show
 * what survives. The same table is then used without a whole document, to find, read, compare, set
 * and copy single members by name. Later tests cover a nested record merged into its parent and
 * values that have no table. Expected strings are compared byte for byte, so key order, escaping
 * and number spelling are part of what is checked.
 */
#include "platform/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quenlow::json {

// A type of "another package" carried through the extension hook: written as "#rrggbb".
struct Color {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// The specialisation has to be declared before anything instantiates Codec<Color>, so it stands
// ahead of Rec, whose table has a Color member.
template <>
struct Codec<Color> {
  static Error Encode(Writer& w, const Color& c) {
    w.String(fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b));
    return {};
  }
  static Error Decode(const boost::json::value& v, Color& out, DecodeContext& ctx) {
    // Null is accepted and leaves the colour as it was, as it does for the strings and integers in
    // the null test below.
    if (v.is_null()) return {};
    // Seven characters are the '#' and three two-digit pairs, as in "#0a0b0c".
    if (!v.is_string() || v.get_string().size() != 7) return ctx.TypeError("color string", v);
    // %x stores through an unsigned int pointer, so the uint8_t members cannot be scanned into
    // directly. Assigning out only after all three conversions also leaves it unchanged on
    // failure.
    unsigned r, g, b;
    if (std::sscanf(v.get_string().c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) {
      return ctx.Fail("bad color");
    }
    out = Color{uint8_t(r), uint8_t(g), uint8_t(b)};
    return {};
  }
  // Consulted for kOmitEmpty members. Black equals the default Color, so a Shade set to black on
  // purpose is left out just like one that was never set.
  static bool IsEmpty(const Color& c) { return c == Color{}; }
};

namespace {

struct Sort {
  std::string By;
  bool Asc = false;
  // The table is a function-local static, built once on the first call and shared afterwards.
  // Member takes the C++ name, then the JSON key, then the member pointer.
  static const Table<Sort>& JsonTable() {
    static const Table<Sort> table("Sort", {
                                               Member("By", "by", &Sort::By),
                                               Member("Asc", "asc", &Sort::Asc),
                                           });
    return table;
  }
};

// Has members of many kinds, so one record can reach most codecs. The initialisers matter: a
// default Rec must encode to exactly kZero.
struct Rec {
  bool Flag = false;
  int8_t I8 = 0;
  uint16_t U16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint64_t U64 = 0;
  double D = 0;
  std::string Text;
  std::string Note;  // omitted when empty
  // A List can be absent as well as empty: absent encodes as null, empty as []. A plain
  // std::vector or std::map has no such absent state.
  List<std::string> Names;
  List<int> Tags;  // omitted when empty
  Map<List<std::string>> Commands;
  std::map<std::string, int> Counts;  // omitted when empty
  Sort Sorting;
  std::optional<Sort> Maybe;
  std::shared_ptr<Sort> Owned;
  Bytes Key;
  Time When;
  Color Shade;
  std::string Secret;  // not serialised

  // Entry order here is the key order of the encoded text, so moving a row changes the expected
  // strings. The flags on I64, U64 and Text do not alter the JSON; FieldTableForStores reads them
  // back. Hidden keeps Secret reachable by member name without giving it a JSON key.
  static const Table<Rec>& JsonTable() {
    static const Table<Rec> table("Rec", {
                                             Member("Flag", "flag", &Rec::Flag),
                                             Member("I8", "i8", &Rec::I8),
                                             Member("U16", "u16", &Rec::U16),
                                             Member("I32", "i32", &Rec::I32),
                                             Member("I64", "i64", &Rec::I64, kUniqueIndex),
                                             Member("U64", "u64", &Rec::U64, kId | kAutoIncrement),
                                             Member("D", "d", &Rec::D),
                                             Member("Text", "text", &Rec::Text, kListIndex),
                                             Member("Note", "note", &Rec::Note, kOmitEmpty),
                                             Member("Names", "names", &Rec::Names),
                                             Member("Tags", "tags", &Rec::Tags, kOmitEmpty),
                                             Member("Commands", "commands", &Rec::Commands),
                                             Member("Counts", "counts", &Rec::Counts, kOmitEmpty),
                                             Member("Sorting", "sorting", &Rec::Sorting),
                                             Member("Maybe", "maybe", &Rec::Maybe),
                                             Member("Owned", "owned", &Rec::Owned),
                                             Member("Key", "key", &Rec::Key),
                                             Member("When", "when", &Rec::When),
                                             Member("Shade", "shade", &Rec::Shade, kOmitEmpty),
                                             Hidden("Secret", &Rec::Secret),
                                         });
    return table;
  }
};

// The text of a default Rec. The note, tags, counts and shade keys are missing because those
// members are kOmitEmpty and empty, and Secret is hidden. Names and Commands are absent lists and
// maps without that flag, so they show as null.
const char kZero[] =
    R"({"flag":false,"i8":0,"u16":0,"i32":0,"i64":0,"u64":0,"d":0,"text":"","names":null,)"
    R"("commands":null,"sorting":{"by":"","asc":false},"maybe":null,"owned":null,"key":"",)"
    R"("when":"1970-01-01T00:00:00Z"})";

// Reports a failed encode but returns "" instead of dereferencing the result, so the caller's
// comparison still runs and fails normally.
std::string MustEncode(const Rec& r) {
  Result<std::string> got = Encode(r);
  EXPECT_TRUE(got.ok()) << got.error().message();
  return got.ok() ? *got : "";
}

TEST(JsonTest, EncodeRules) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*fill)(Rec&);
    std::string want;
  } cases[] = {
      {"zero", [](Rec&) {}, kZero},
      {"integers are exact",
       [](Rec& r) {
         r.I8 = -128;
         r.U16 = 65535;
         // Written as a subtraction so that each step stays within int; 2147483648 alone does not
         // fit one.
         r.I32 = -2147483647 - 1;
         r.I64 = INT64_MIN;
         // Needs all 64 bits: going through a double would round it to 18446744073709551616, so
         // this shows integers are written directly.
         r.U64 = UINT64_MAX;
         r.D = 0.5;
       },
       R"({"flag":false,"i8":-128,"u16":65535,"i32":-2147483648,"i64":-9223372036854775808,)"
       R"("u64":18446744073709551615,"d":0.5,"text":"","names":null,"commands":null,)"
       R"("sorting":{"by":"","asc":false},"maybe":null,"owned":null,"key":"",)"
       R"("when":"1970-01-01T00:00:00Z"})"},
      {"empty lists and maps are written, absent ones are null or left out",
       [](Rec& r) {
         r.Names.emplace();
         // Tags is present but empty, and kOmitEmpty still drops it, whereas Names, without the
         // flag, becomes [].
         r.Tags.emplace();
         r.Commands.emplace();
         r.Note = "";
       },
       R"({"flag":false,"i8":0,"u16":0,"i32":0,"i64":0,"u64":0,"d":0,"text":"","names":[],)"
       R"("commands":{},"sorting":{"by":"","asc":false},"maybe":null,"owned":null,"key":"",)"
       R"("when":"1970-01-01T00:00:00Z"})"},
      {"omitted members appear when set, maps in byte order, pointers and custom types",
       [](Rec& r) {
         r.Flag = true;
         r.Text = "<b>&";
         r.Note = "n";
         r.Names = std::vector<std::string>{"a", "b"};
         r.Tags = std::vector<int>{3};
         // Keys sort by unsigned byte: "B" (0x42), "a" (0x61), "b" (0x62), then the two-byte key
         // starting with 0xc3. An empty initialiser makes an absent List, hence null for "a".
         r.Commands = std::map<std::string, List<std::string>>{{"b", std::vector<std::string>{"x"}},
                                                               {"B", std::nullopt},
                                                               {"a", {}},
                                                               {"\xc3\xa9", {}}};
         r.Counts = {{"z", 1}, {"Z", 2}};
         r.Maybe = Sort{"name", true};
         r.Owned = std::make_shared<Sort>(Sort{"size", false});
         // Bytes are written as base64: 01 02 03 splits into the six-bit groups 0, 16, 8 and 3,
         // which are the letters AQID.
         r.Key = {1, 2, 3};
         // The second argument is nanoseconds: 10 gives .000000010, written as .00000001 with the
         // trailing zero dropped.
         r.When = Time::Unix(1709618828, 10).Utc();
         r.Shade = Color{255, 0, 16};
         r.Secret = "hidden";
       },
       R"({"flag":true,"i8":0,"u16":0,"i32":0,"i64":0,"u64":0,"d":0,"text":"\u003cb\u003e\u0026",)"
       R"("note":"n","names":["a","b"],"tags":[3],"commands":{"B":null,"a":null,"b":["x"],)"
       "\"\xc3\xa9\":null},"
       R"("counts":{"Z":2,"z":1},"sorting":{"by":"","asc":false},"maybe":{"by":"name","asc":true},)"
       R"("owned":{"by":"size","asc":false},"key":"AQID","when":"2024-03-05T06:07:08.00000001Z",)"
       R"("shade":"#ff0010"})"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so nothing set by one fill leaks into the next expected text.
    Rec r;
    c.fill(r);
    EXPECT_EQ(MustEncode(r), c.want) << c.name;
  }
}

// JSON has no spelling for infinity, so a failure deep in one member must surface as the error of
// the whole Encode and yield no text.
TEST(JsonTest, EncodeFailurePropagates) {
  Rec r;
  r.D = std::numeric_limits<double>::infinity();
  Result<std::string> got = Encode(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "json: unsupported float64 value: +Inf");
}

// Shows how decoding merges: keys match whatever their case, unknown keys are skipped, and members
// not named in the input keep their values.
TEST(JsonTest, DecodeOntoPrefilledRecord) {
  Rec r;
  r.Text = "kept";
  r.I32 = 7;
  r.Names = std::vector<std::string>{"old"};
  r.Commands = std::map<std::string, List<std::string>>{{"keep", std::vector<std::string>{"k"}}};
  r.Sorting = Sort{"name", true};
  r.Secret = "s";
  ASSERT_TRUE(Decode(R"({"FLAG":true,"I64":-5,"u64":18446744073709551615,"NaMeS":["n"],)"
                      R"("commands":{"new":null},"sorting":{"ASC":false},"unknown":{"x":[1]},)"
                      R"("Maybe":{"by":"b"},"owned":{"asc":true},"key":"AQID","secret":"no",)"
                      R"("when":"2024-03-05T08:07:08.5+02:00","shade":"#0a0b0c","d":3})",
                      r).ok());
  EXPECT_TRUE(r.Flag);
  EXPECT_EQ(r.I64, -5);
  EXPECT_EQ(r.U64, UINT64_MAX);
  EXPECT_EQ(r.Text, "kept");
  EXPECT_EQ(r.I32, 7);
  // A list is replaced, not appended to: "old" is gone.
  EXPECT_EQ(r.Names, (std::vector<std::string>{"n"}));
  ASSERT_TRUE(r.Commands);
  // A map is merged instead: "keep" survives beside the added "new", whose null value is an absent
  // list.
  EXPECT_EQ(r.Commands->size(), 2u);
  EXPECT_EQ(r.Commands->at("keep"), (std::vector<std::string>{"k"}));
  EXPECT_FALSE(r.Commands->at("new").has_value());
  // Nested records merge too: the input names only asc, so By keeps "name" while Asc turns false.
  EXPECT_EQ(r.Sorting.By, "name");
  EXPECT_FALSE(r.Sorting.Asc);
  ASSERT_TRUE(r.Maybe);
  EXPECT_EQ(r.Maybe->By, "b");
  // Owned started out null, so decoding an object had to create the Sort.
  ASSERT_TRUE(r.Owned);
  EXPECT_TRUE(r.Owned->Asc);
  EXPECT_EQ(r.Key, (Bytes{1, 2, 3}));
  // The input's "secret":"no" is treated like an unknown key, because a hidden member has no JSON
  // key.
  EXPECT_EQ(r.Secret, "s");
  // 08:07:08 at +02:00 is 06:07:08 UTC, the instant stored; the offset is kept separately, so
  // Format gives back the original text.
  EXPECT_EQ(r.When.sec(), 1709618828);
  EXPECT_EQ(*r.When.Format(), "2024-03-05T08:07:08.5+02:00");
  EXPECT_EQ(r.Shade, (Color{10, 11, 12}));
  EXPECT_EQ(r.D, 3.0);
}

// Null clears the list, optional, bytes and map here, but leaves the string and integer alone.
// Each checked member is prefilled so that either outcome is visible.
TEST(JsonTest, DecodeNullEmptiesListsAndPointersOnly) {
  Rec r;
  r.Text = "t";
  r.I32 = 4;
  r.Names = std::vector<std::string>{"a"};
  r.Maybe = Sort{};
  r.Key = {1};
  r.Counts = {{"a", 1}};
  ASSERT_TRUE(Decode(R"({"text":null,"i32":null,"names":null,"maybe":null,"key":null,)"
                      R"("counts":null,"sorting":null})",
                      r).ok());
  EXPECT_EQ(r.Text, "t");
  EXPECT_EQ(r.I32, 4);
  EXPECT_FALSE(r.Names);
  EXPECT_FALSE(r.Maybe);
  EXPECT_TRUE(r.Key.empty());
  EXPECT_TRUE(r.Counts.empty());
}

// Messages carry the path to the bad value, built from keys and indexes as in "commands.x[0]"; a
// wrong top-level type has no path. 2^63 still fits an unsigned 64-bit integer and is printed
// exactly, while 2^64 is parsed as a double and appears as 1.8446744073709552e+19. Offsets count
// from zero: {"flag":true} fills 0 to 12, so a second object starts at 13, and an x after a space
// is at 14.
TEST(JsonTest, DecodeErrors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"flag":"yes"})", R"(json: key "flag": expected bool, got string)"},
      {R"({"text":1})", R"(json: key "text": expected string, got number 1)"},
      {R"({"names":"a"})", R"(json: key "names": expected array, got string)"},
      {R"({"names":["a",2]})", R"(json: key "names[1]": expected string, got number 2)"},
      {R"({"sorting":{"asc":1}})", R"(json: key "sorting.asc": expected bool, got number 1)"},
      {R"({"commands":{"x":[1]}})", R"(json: key "commands.x[0]": expected string, got number 1)"},
      {R"({"i8":128})", R"(json: key "i8": number 128 out of range for int8)"},
      {R"({"u16":-1})", R"(json: key "u16": number -1 out of range for uint16)"},
      {R"({"i64":9223372036854775808})",
       R"(json: key "i64": number 9223372036854775808 out of range for int64)"},
      {R"({"u64":18446744073709551616})",
       R"(json: key "u64": number 1.8446744073709552e+19 out of range for uint64)"},
      {R"({"i32":1.5})", R"(json: key "i32": expected int32, got number 1.5)"},
      {R"({"key":"AQI"})", R"(json: key "key": illegal base64 data at input byte 3)"},
      {R"({"key":"A=QI"})", R"(json: key "key": illegal base64 data at input byte 1)"},
      {R"({"when":"yesterday"})",
       R"(json: key "when": json: cannot parse time "yesterday" as RFC 3339: bad layout)"},
      {R"([1])", "json: expected object, got array"},
      {R"({"flag":true} x)", "json: invalid character after the top-level value at offset 14"},
      {R"({"flag":true}{})", "json: invalid character after the top-level value at offset 13"},
      {"", "json: unexpected end of JSON input"},
      {R"({"flag":)", "json: unexpected end of JSON input"},
      {R"({"flag":tru})", "json: syntax error at offset 8"},
      {"\"\xff\"", "json: syntax error at offset 1"},
  };
  for (const auto& c : cases) {
    Rec r;
    Error err = Decode(c.in, r);
    EXPECT_EQ(err.message(), c.want) << c.in;
  }
}

// Rec has no operator==, so the two encodings are compared instead. Empty lists must come back
// empty rather than absent, or the second text would say null, and the time must keep both its 5
// nanoseconds and its one-hour offset.
TEST(JsonTest, RoundTrip) {
  Rec r;
  r.U64 = 42;
  r.Names = std::vector<std::string>{};
  r.Commands = std::map<std::string, List<std::string>>{{"after_save", std::vector<std::string>{}}};
  r.Key = {0, 255, 7, 9};
  r.When = Time::Unix(1, 5).In(3600);
  std::string first = MustEncode(r);
  Rec back;
  ASSERT_TRUE(Decode(first, back).ok());
  EXPECT_EQ(MustEncode(back), first);
}

TEST(JsonTest, FieldTableForStores) {
  const Table<Rec>& t = Rec::JsonTable();
  EXPECT_EQ(t.kind(), "Rec");
  // ASSERT rather than EXPECT, since the next lines dereference the pointer.
  ASSERT_NE(t.IdField(), nullptr);
  EXPECT_EQ(t.IdField()->name(), "U64");
  EXPECT_TRUE(t.IdField()->Has(kId | kAutoIncrement));
  EXPECT_TRUE(t.Find("I64")->Has(kUniqueIndex));
  EXPECT_TRUE(t.Find("Text")->Has(kListIndex));
  EXPECT_TRUE(t.Find("Secret")->Has(kNotSerialised));
  EXPECT_EQ(t.Find("secret"), nullptr);  // member names are exact
  // Nineteen members with JSON output plus the hidden Secret, which is still a field of the table.
  EXPECT_EQ(t.fields().size(), 20u);

  Rec r;
  r.I8 = -3;
  r.U64 = 9;
  r.Text = "abc";
  r.Key = {1, 2};
  // kind tells which part of a FieldValue holds the value: u for unsigned, i for signed, text for
  // strings. width is the member's size in bytes.
  FieldValue id = t.Find("U64")->Value(r);
  EXPECT_EQ(id.kind, FieldValue::Kind::kUnsigned);
  EXPECT_EQ(id.width, 8);
  EXPECT_EQ(id.u, 9u);
  EXPECT_FALSE(id.zero);
  FieldValue i8 = t.Find("I8")->Value(r);
  EXPECT_EQ(i8.kind, FieldValue::Kind::kSigned);
  EXPECT_EQ(i8.width, 1);
  EXPECT_EQ(i8.i, -3);
  EXPECT_EQ(t.Find("Text")->Value(r).text, "abc");
  EXPECT_EQ(t.Find("Key")->Value(r).kind, FieldValue::Kind::kBytes);
  EXPECT_TRUE(t.Find("I32")->IsZero(r));
  EXPECT_TRUE(t.Find("Note")->IsZero(r));
  FieldValue sorting = t.Find("Sorting")->Value(r);
  // A nested record has no scalar form, so its value is kOther with the compact JSON as text.
  EXPECT_EQ(sorting.kind, FieldValue::Kind::kOther);
  EXPECT_EQ(sorting.text, R"({"by":"","asc":false})");
  EXPECT_EQ(*t.Find("Names")->Json(r), "null");

  // Values compare by number whatever the width and sign.
  EXPECT_TRUE(SameValue(ValueOf(int64_t{0}), ValueOf(uint8_t{0})));
  EXPECT_TRUE(SameValue(ValueOf(uint64_t{9}), ValueOf(int{9})));
  // Both have the same 64-bit pattern, so a comparison that merely cast one to the other's type
  // would wrongly call them equal.
  EXPECT_FALSE(SameValue(ValueOf(int64_t{-1}), ValueOf(UINT64_MAX)));
  // Text and numbers stay distinct even when they would print alike.
  EXPECT_FALSE(SameValue(ValueOf(std::string("1")), ValueOf(1)));
  EXPECT_TRUE(SameValue(ValueOf(std::string("ab")), ValueOf(std::string("ab"))));
}

TEST(JsonTest, SetAndCopyOneFieldByName) {
  const Table<Rec>& t = Rec::JsonTable();
  Rec stored, update;
  stored.Text = "old";
  stored.Sorting = Sort{"name", true};
  update.Text = "new";
  update.I32 = 5;
  update.Secret = "carried";
  EXPECT_TRUE(t.CopyField("Text", update, stored));
  // Hiding applies to JSON only; a direct copy between records still carries Secret.
  EXPECT_TRUE(t.CopyField("Secret", update, stored));
  // An unknown name is reported by returning false.
  EXPECT_FALSE(t.CopyField("Nope", update, stored));
  EXPECT_EQ(stored.Text, "new");
  EXPECT_EQ(stored.Secret, "carried");
  // Only the named members were copied: update.I32 was 5 and did not come across.
  EXPECT_EQ(stored.I32, 0);

  // Setting from JSON replaces the member whole (no merging into the old nested record).
  ASSERT_TRUE(t.Find("Sorting")->Set(stored, *Parse(R"({"asc":false})")).ok());
  // By was "name" before. Decode would have kept it, but Set starts from a default Sort, so the
  // key missing from the input leaves it empty.
  EXPECT_EQ(stored.Sorting.By, "");
  ASSERT_TRUE(t.Find("U64")->Set(stored, boost::json::value(uint64_t{12})).ok());
  EXPECT_EQ(stored.U64, 12u);
  Error err = t.Find("U16")->Set(stored, boost::json::value("text"));
  // The field is looked up by member name, "U16", but errors name the JSON key, "u16".
  EXPECT_EQ(err.message(), R"(json: key "u16": expected uint16, got string)");
  // Set takes its value as JSON, so it refuses the hidden member that CopyField accepted.
  EXPECT_FALSE(t.Find("Secret")->Set(stored, boost::json::value("x")).ok());
}

// An embedded record whose members are merged into the parent, as a directory listing is
// merged into a file description.
struct Listing {
  std::vector<std::string> Items;
  std::string Path;
  int NumDirs = 0;
  static const Table<Listing>& JsonTable() {
    static const Table<Listing> table("Listing",
                                      {
                                          Member("Items", "items", &Listing::Items),
                                          Member("Path", "path", &Listing::Path),
                                          Member("NumDirs", "numDirs", &Listing::NumDirs),
                                      });
    return table;
  }
};

// Path exists both here and in Listing under the same key. The outer one wins in both directions,
// so Listing's Path is neither written nor filled through a Desc.
struct Desc {
  std::shared_ptr<Listing> Dir;
  std::string Path;
  std::string Name;
  static const Table<Desc>& JsonTable() {
    static const Table<Desc> table("Desc", {
                                               Inline("Dir", &Desc::Dir),
                                               Member("Path", "path", &Desc::Path, kOmitEmpty),
                                               Member("Name", "name", &Desc::Name),
                                           });
    return table;
  }
};

TEST(JsonTest, InlineMembers) {
  Desc d;
  d.Name = "f";
  // A null Dir adds no keys at all, not even a null.
  EXPECT_EQ(*Encode(d), R"({"name":"f"})");
  d.Dir = std::make_shared<Listing>();
  d.Dir->Path = "/never/written";
  d.Dir->NumDirs = 2;
  d.Path = "/a";
  // Inlined keys appear at Dir's place in the table, ahead of path and name.
  EXPECT_EQ(*Encode(d), R"({"items":[],"numDirs":2,"path":"/a","name":"f"})");

  Desc back;
  ASSERT_TRUE(Decode(R"({"name":"g","PATH":"/p"})", back).ok());
  EXPECT_EQ(back.Path, "/p");
  // "PATH" went to the outer member, and no key belonged to Listing alone, so Dir was not created.
  EXPECT_EQ(back.Dir, nullptr);
  ASSERT_TRUE(Decode(R"({"numDirs":3,"items":["x"]})", back).ok());
  ASSERT_NE(back.Dir, nullptr);
  // Both input keys landed in the same Listing: the second one reused the object made for the
  // first.
  EXPECT_EQ(back.Dir->NumDirs, 3);
  EXPECT_EQ(back.Dir->Items, (std::vector<std::string>{"x"}));
  EXPECT_EQ(back.Dir->Path, "");
}

TEST(JsonTest, AdHocValues) {
  // Entries are written in the map's sorted order, not in the order listed here, so dir comes
  // before path.
  std::vector<std::map<std::string, boost::json::value>> results = {
      {{"path", "2023/"}, {"dir", true}},
      {{"path", "2023/cat.png"}, {"image", true}, {"dir", false}},
  };
  EXPECT_EQ(*Encode(results),
            R"([{"dir":true,"path":"2023/"},{"dir":false,"image":true,"path":"2023/cat.png"}])");
  std::vector<Sort> none;
  EXPECT_EQ(*Encode(none), "[]");
  // Hash order is unspecified, so the codec must sort the keys for the output to be repeatable.
  std::unordered_map<std::string, int> hashed = {{"b", 2}, {"a", 1}, {"c", 3}};
  EXPECT_EQ(*Encode(hashed), R"({"a":1,"b":2,"c":3})");
  std::vector<std::unique_ptr<Sort>> owned;
  owned.push_back(std::make_unique<Sort>(Sort{"x", true}));
  owned.push_back(nullptr);
  EXPECT_EQ(*Encode(owned), R"([{"by":"x","asc":true},null])");
  EXPECT_EQ(*Encode(std::string("<&>")), R"("\u003c\u0026\u003e")");
  // Raw text is passed through verbatim, spaces included, but it is checked first: the lone brace
  // below fails. An empty Raw becomes null so that the output is still valid JSON.
  EXPECT_EQ(*Encode(Raw{R"({"a": [1, 2]})"}), R"({"a": [1, 2]})");
  EXPECT_EQ(*Encode(Raw{}), "null");
  EXPECT_FALSE(Encode(Raw{"{"}).ok());

  Raw raw;
  ASSERT_TRUE(Decode(R"( {"a": [1, 2]} )", raw).ok());
  // Decoding into Raw does not keep the source bytes: the value is parsed and written out again,
  // which drops the white space.
  EXPECT_EQ(raw.text, R"({"a":[1,2]})");
  boost::json::value dyn;
  ASSERT_TRUE(Decode(R"({"k":"<"})", dyn).ok());
  // Dynamic values get the same escaping of "<" as typed strings.
  EXPECT_EQ(*Encode(dyn), R"({"k":"\u003c"})");
}

}  // namespace
}  // namespace quenlow::json
