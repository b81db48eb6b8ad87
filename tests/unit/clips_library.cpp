#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/json_file.h"
#include "base/text_delta.h"
#include "clips/library.h"
#include "clips/library_list.h"
#include "file_limit.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria::clips;

namespace {

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clips-library-XXXXXX";
    root_ = mkdtemp(tmpl);
    data_ = root_ / "data";
    fs::create_directories(data_ / "projects");
    fs::create_directories(data_ / "imports");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void write_library(const json& j) { write(library_path(data_), j.dump()); }
  std::string library_bytes() { return zentoria::base::read_file(library_path(data_)).value_or("<none>"); }
  json library() { return json::parse(library_bytes()); }
  fs::path project_dir(const std::string& id) { return data_ / "projects" / id; }
  fs::path touch(const fs::path& p) {
    write(p, "video");
    return p;
  }

  fs::path root_, data_;
};

TEST_F(Library, ListSortsNewestFirstAndKeepsOtherEntries) {
  write_library({{"projects",
                  {{{"id", "b"}, {"updatedAt", "2024-11-20T10:00:00Z"}},
                   7,
                   {{"id", "none"}},
                   {{"id", "c"}, {"updatedAt", "2024-11-21T09:00:00Z"}},
                   {{"id", "d"}, {"updatedAt", "2024-11-20T10:00:00Z"}},
                   {{"id", "num"}, {"updatedAt", 5}}}}});
  json list = library_list(data_);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0]["id"], "c");
  EXPECT_EQ(list[1]["id"], "b");  // equal times keep the file's order
  EXPECT_EQ(list[2]["id"], "d");
  EXPECT_EQ(list[3], 7);  // not an object: untouched, sorted as having no time
  EXPECT_EQ(list[4]["id"], "none");
  EXPECT_EQ(list[5]["id"], "num");
  for (const auto& p : list) {
    if (p.is_object()) {
      EXPECT_EQ(p["transcribed"], false);
    }
  }
  // `transcribed` is never written back.
  EXPECT_EQ(library_bytes().find("transcribed"), std::string::npos);
}

TEST_F(Library, TranscribedNeedsSixtyOneBytesAndAPlainId) {
  struct Case {
    std::string id;
    std::size_t bytes;
    bool transcribed;
  } cases[] = {{"short", 60, false}, {"long", 61, true}, {"none", 0, false}};
  json projects = json::array();
  for (const auto& c : cases) {
    projects.push_back({{"id", c.id}});
    if (c.bytes) write(project_dir(c.id) / "media" / "transcript.json", std::string(c.bytes, 'x'));
  }
  // "a/b" would reach projects/a/b/...: it is not even looked at.
  write(project_dir("a") / "b" / "media" / "transcript.json", std::string(100, 'x'));
  projects.push_back({{"id", "a/b"}});
  write_library({{"projects", projects}});
  json list = library_list(data_);
  for (const auto& p : list) {
    SCOPED_TRACE(p.dump());
    bool expected = p["id"] == "long";
    EXPECT_EQ(p["transcribed"], expected);
  }
}

TEST_F(Library, ListNamesFinishedClipsWhoseFileIsGone) {
  fs::path here = touch(project_dir("p") / "clip-01.mp4");
  fs::create_directories(project_dir("p") / "dir.mp4");
  write_library({{"projects",
                  {{{"id", "p"},
                    {"missingClips", {9}},  // a stale copy is not repeated
                    {"clips",
                     {{{"index", 1}, {"status", "done"}, {"output", here.string()}},
                      {{"index", 2}, {"status", "done"}, {"output", (project_dir("p") / "gone.mp4").string()}},
                      {{"index", 3}, {"status", "done"}, {"output", (project_dir("p") / "dir.mp4").string()}},
                      {{"index", 4}, {"status", "failed"}, {"output", (project_dir("p") / "gone.mp4").string()}},
                      {{"index", 5}, {"status", "done"}}}}},
                   {{"id", "whole"}, {"clips", {{{"index", 1}, {"status", "done"}, {"output", here.string()}}}}}}}});
  std::string text = library_list_text(data_);
  json list = json::parse(text);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& p : list) {
    SCOPED_TRACE(p.dump());
    if (p["id"] == "p") {
      EXPECT_EQ(p["missingClips"], json({2, 3}));
    } else {
      EXPECT_FALSE(p.contains("missingClips"));
    }
  }
  EXPECT_EQ(text.find("missingClips", text.find("missingClips") + 1), std::string::npos);
  EXPECT_NE(library_bytes().find("missingClips"), std::string::npos);  // the file itself is untouched

  // A file removed behind the program's back shows on the next list, though library.json is the same.
  fs::remove(here);
  for (const auto& p : library_list(data_)) {
    SCOPED_TRACE(p.dump());
    EXPECT_EQ(p["missingClips"], p["id"] == "p" ? json({1, 2, 3}) : json({1}));
  }
  // The whole folder gone, then back with one file.
  fs::remove_all(project_dir("p"));
  for (const auto& p : library_list(data_)) EXPECT_EQ(p["missingClips"], p["id"] == "p" ? json({1, 2, 3}) : json({1}));
  touch(here);
  for (const auto& p : library_list(data_)) {
    SCOPED_TRACE(p.dump());
    if (p["id"] == "p") EXPECT_EQ(p["missingClips"], json({2, 3}));
    else EXPECT_FALSE(p.contains("missingClips"));
  }
}

TEST_F(Library, UnreadableLibraryListsEmpty) {
  // Cut short, or one project broken inside: nothing is listed rather than part of the file.
  for (const char* text : {"", "{", "[]", "{\"projects\": 3}", "{\"projects\": {}}",
                           "{\"projects\": [{\"id\": \"p\", \"clips\": [", "{\"projects\": [{\"id\": \"a\"}, {\"id\": }]}",
                           "{\"projects\": [{\"id\": \"a\"}, {\"id\": \"b\", \"clips\": [1,]}]}",
                           "{\"projects\": [{\"id\": \"a\", \"title\": \"\\x\"}]}",
                           // Broken where the list reads nothing: deep in a clip, beside the projects, after the root.
                           "{\"projects\": [{\"id\": \"a\", \"clips\": [{\"index\": 1, \"v\": [tru]}]}]}",
                           "{\"projects\": [{\"id\": \"a\", \"clips\": [{\"index\": 1, \"v\": {\"n\": 01}}]}]}",
                           "{\"projects\": [{\"id\": \"a\", \"x\": {\"k\" 1}}]}",
                           "{\"projects\": [{\"id\": \"a\", \"x\": [1 2]}]}",
                           "{\"projects\": [{\"id\": \"a\", \"x\": nul}, 7]}",
                           "{\"projects\": [{\"id\": \"a\", \"\\q\": 1}]}",
                           "{\"projects\": [{\"id\": \"a\"}, -]}",
                           "{\"projects\": [{\"id\": \"a\", \"s\": \"x\": \"y\"}]}",
                           "{\"projects\": [{\"id\": \"a\", \"s\": [\"x\" \"y\"]}]}",
                           "{\"projects\": [{\"id\": \"a\", \"clips\": [\"k\": 1]}]}",
                           "{\"projects\":[{\"\":\"\",\"\":\"\":\"\"\"\"\"\"},\"\":\"\",\"\":[]}]}",
                           "{\"x\": [fals], \"projects\": [{\"id\": \"a\"}]}",
                           "{\"projects\": [{\"id\": \"a\"}], \"x\": \"\\u12\"}",
                           "{\"projects\": [{\"id\": \"a\"}]} {}"}) {
    SCOPED_TRACE(text);
    write(library_path(data_), text);
    EXPECT_EQ(library_list(data_), json::array());
    EXPECT_EQ(load_library_projects(data_), json::array());
  }
  // Nested past any library's depth: refused, not walked to the end of the stack.
  write(library_path(data_), "{\"projects\": [{\"id\": \"a\", \"x\": " + std::string(100000, '[') +
                                 std::string(100000, ']') + "}]}");
  EXPECT_EQ(library_list(data_), json::array());
  fs::remove(library_path(data_));
  EXPECT_EQ(library_list(data_), json::array());
}

// Lists made one after another, of files far larger and smaller than the one before (the memory
// a list works in is kept from one to the next), each read as its own file alone.
TEST_F(Library, ListsOfLargerAndSmallerFilesReadAsTheirOwn) {
  const auto projects = [](int count) {
    json p = json::array();
    for (int i = 0; i < count; ++i)
      p.push_back({{"id", "p" + std::to_string(i)},
                   {"updatedAt", "2024-11-" + std::to_string(900000 - i)},
                   {"title", i % 3 ? "vidéo " + std::to_string(i) : "\"" + std::to_string(i) + "\"\n"},
                   {"clips", {{{"index", 1}, {"status", "failed"}, {"tags", {"a", i}}}}}});
    return p;
  };
  struct Case {
    int count;        // projects, or -1: a file cut short
    bool escapes;     // printed with a backslash somewhere
  };
  for (const Case c : {Case{1, false}, Case{400, true}, Case{3, false}, Case{4000, true}, Case{-1, false},
                       Case{0, false}, Case{4000, false}, Case{40, true}, Case{-1, true}}) {
    SCOPED_TRACE(c.count);
    json list = c.count < 0 ? json::array() : projects(c.count);
    if (!c.escapes)
      for (auto& p : list) p["title"] = "t" + p["id"].get<std::string>();
    const std::string text = json{{"projects", list}}.dump(2);
    write(library_path(data_), c.count < 0 ? text.substr(0, text.size() / 2) : text);
    for (auto& p : list) p["transcribed"] = false;
    EXPECT_EQ(library_list(data_), c.count < 0 ? json::array() : list);
  }
}

// An answer still held keeps its text while later lists are made; one let go of lends its memory
// to a later list, which reads as its own file all the same. The texts are large enough for that.
TEST_F(Library, HeldAnswersStayAsTheyWereThroughLaterLists) {
  const auto text_of = [](int version) {
    json projects = json::array();
    for (int i = 0; i < 3000; ++i)
      projects.push_back({{"id", "p" + std::to_string(i)},
                          {"title", std::string(300, static_cast<char>('a' + version % 26))},
                          {"n", version}});
    return json{{"projects", projects}}.dump(2);
  };
  std::vector<std::pair<std::shared_ptr<const std::string>, std::string>> held;
  for (int version = 0; version < 6; ++version) {
    SCOPED_TRACE(version);
    write(library_path(data_), text_of(version));
    // Dated back, as a settled version: its list is kept until the next one replaces it.
    fs::last_write_time(library_path(data_), fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                                 std::chrono::seconds(version));
    auto answer = library_list_shared(data_);
    ASSERT_GT(answer->size(), std::size_t{1} << 20);
    const json list = json::parse(*answer);
    ASSERT_EQ(list.size(), 3000u);
    EXPECT_EQ(list[2999]["n"], version);
    EXPECT_EQ(list[0]["title"], std::string(300, static_cast<char>('a' + version % 26)));
    // Every other answer is held to the end; the rest are let go of at once.
    if (version % 2 == 0) held.emplace_back(answer, *answer);
  }
  for (const auto& [answer, copy] : held) EXPECT_TRUE(*answer == copy);
}

// The memory a list after a change works in is kept for the next change, and given back once no
// list has used it for a while.
TEST_F(Library, ListMemoryIsGivenBackOnceIdle) {
  keep_list_memory_for(std::chrono::hours(1));
  json projects = json::array();
  for (int i = 0; i < 2000; ++i) projects.push_back({{"id", "p" + std::to_string(i)}, {"title", std::string(600, 'a')}});
  for (int version = 0; version < 2; ++version) {
    projects[0]["n"] = version;
    write_library({{"projects", projects}});
    fs::last_write_time(library_path(data_), fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                                 std::chrono::seconds(version));
    ASSERT_EQ(library_list(data_).size(), 2000u);
  }
  EXPECT_GT(list_memory_kept(), std::size_t{1} << 20);
  keep_list_memory_for(std::chrono::milliseconds(20));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (list_memory_kept() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(list_memory_kept(), 0u);
  keep_list_memory_for(std::chrono::seconds(30));
  // And a list made after it reads as its file all the same.
  projects[0]["n"] = 2;
  write_library({{"projects", projects}});
  EXPECT_EQ(library_list(data_)[0]["n"], 2);
}

// Every spelling JSON allows is listed as written (minified), wherever it stands; every one it
// does not allow refuses the file, as the page's parse would.
TEST_F(Library, ValuesAreCheckedAsJsonSpellsThem) {
  const auto library_with = [&](const std::string& value) {
    write(library_path(data_), "{\"projects\": [{\"id\": \"a\", \"clips\": [{\"index\": 1, \"v\": " + value +
                                   "}], \"w\": [ " + value + " ]}], \"x\": " + value + "}");
  };
  for (const char* value : {"0", "-0", "7", "-12", "1.5", "-0.25", "1e3", "1E+3", "2.5e-3", "-1.0E-0",
                            "123456789012345678", "1234567890123456789", "18446744073709551615",
                            "0.12345678901234567890123", "true", "false", "null", "\"\"", "\"a\\\"b\\\\\"",
                            "\"\\/\\b\\f\\n\\r\\t\"", "\"\\u00e9\\ud83d\\ude00\"", "\"é\xe2\x80\xae\"", "[]", "{}",
                            "[[{}], {\"k\": [null, {\"\\u006b\": 1}]}]", "{ \"a\" : [ 1 , 2 ] }"}) {
    SCOPED_TRACE(value);
    library_with(value);
    const std::string text = library_list_text(data_);
    const json list = json::parse(text, nullptr, false);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "a");
    std::string compact;
    for (char c : std::string(value))
      if (c != ' ') compact += c;
    EXPECT_NE(text.find("\"v\":" + compact + "}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"w\":[" + compact + "]"), std::string::npos) << text;
  }
  for (const char* value : {"1.", ".5", "+1", "1e", "1e+", "-", "--1", "0x10", "1.5.2", "01.5", "00", "-01", "1 2",
                            "truee", "True", "nulll", "fals", "\"\\ud800\"", "\"\\u00\"", "\"\\x\"", "\"a\"b",
                            "1\"a\"", "[1,]", "{\"a\":1,}", "[", "]", "{\"a\"}", "{1:2}", "\"\t\"", "'a'",
                            // Bytes below a space that JSON does not count as white space, beside a token.
                            "\x0b" "1", "1\x0b", "[1,\x0c" "2]", "\"a\"\x01", "\x1f"}) {
    SCOPED_TRACE(value);
    library_with(value);
    EXPECT_EQ(library_list_text(data_), "[]");
  }
}

// A clip's index counts when it is a non-negative integer, however it is written.
TEST_F(Library, ClipIndexIsReadAsANonNegativeInteger) {
  const std::string gone = (project_dir("p") / "gone.mp4").string();
  for (const auto& [index, missing] : std::vector<std::pair<std::string, std::string>>{
           {"3", "[3]"},
           {"0", "[0]"},
           {"123456789012345678", "[123456789012345678]"},
           {"9223372036854775808", "[9223372036854775808]"},
           {"18446744073709551615", "[18446744073709551615]"},
           {"3.0", ""},
           {"3e0", ""},
           {"-3", ""},
           {"\"3\"", ""},
           {"[3]", ""}}) {
    SCOPED_TRACE(index);
    write(library_path(data_), "{\"projects\": [{\"id\": \"p\", \"clips\": [{\"index\": " + index +
                                   ", \"status\": \"done\", \"output\": \"" + gone + "\"}]}]}");
    const std::string text = library_list_text(data_);
    if (missing.empty()) EXPECT_EQ(text.find("missingClips"), std::string::npos) << text;
    else EXPECT_NE(text.find("\"missingClips\":" + missing), std::string::npos) << text;
  }
}

// White space around the root, as editors and other writers leave it, is no fault.
TEST_F(Library, WhiteSpaceAroundTheRootLists) {
  for (const char* text : {"{\"projects\":[{\"id\":\"a\"}]}\n", " \r\n\t{ \"projects\" : [ { \"id\" : \"a\" } ] }\n\n"}) {
    SCOPED_TRACE(text);
    write(library_path(data_), text);
    const json list = library_list(data_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "a");
  }
}

// Each project is listed as its own text with the white space between its tokens dropped, byte
// for byte, whatever that white space is and wherever it stands: runs longer than a block, tabs and
// returns, before a colon or a comma, after a string that ends in spaces, near the file's start.
TEST_F(Library, ListedProjectsAreTheirTextWithoutWhiteSpace) {
  // Outside strings, white space goes; inside them every byte stays.
  const auto compact = [](std::string_view text) {
    std::string out;
    bool in_string = false, escaped = false;
    for (char c : text) {
      if (in_string) {
        in_string = escaped || c != '"';
        escaped = !escaped && c == '\\';
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        continue;
      } else {
        in_string = c == '"';
      }
      out += c;
    }
    return out;
  };
  const std::string run(40, ' ');
  for (const std::string& element : std::vector<std::string>{
           "{\"id\":\"a\"}",
           "{ \"id\" : \"a\" }",
           "{\t\"id\"\r\n:\t\"a\"\r\n}",
           "{\"id\":\"a\"" + run + "," + run + "\"n\"" + run + ":" + run + "1.50" + run + "}",
           "{\"id\": \"a  \"\n    , \"t\": \"b \"\n}",
           "{\"id\": \"a\", \"v\": [ true , false ,null ] , \"e\" : { } , \"f\" : [ ]" + run + "}",
           "{\"id\": \"a\", \"k\": {\"x\": [ [ ] , { \"y\" : -0.25e+3 } ]\n\t}  }",
           "{\"id\": \"a\", \"s\": \"q \\\" \\\\ \\n end \"  , \"u\": \"\\u00e9 \"}",
           "{\"id\": \"a\", \"clips\": [ {\"index\" : 1 , \"status\" : \"done\" , \"output\" : \"x.mp4\" } ]  }",
           "  -12  ",
           "\"text \"   ",
           "[ 1 ,\n 2 ]"}) {
    SCOPED_TRACE(element);
    write(library_path(data_), "{ \"projects\" :[" + element + "\n] }");
    const std::string bare = compact(element);
    std::string expected = bare;
    if (bare.front() == '{') {
      expected.pop_back();
      if (expected.back() != '{') expected += ',';
      expected += "\"transcribed\":false";
      if (bare.find("x.mp4") != std::string::npos) expected += ",\"missingClips\":[1]";
      expected += '}';
    }
    EXPECT_EQ(library_list_text(data_), "[" + expected + "]");
  }
}

// A list already made is kept while library.json stays the same version; every change to the
// file, whoever makes it, shows in the next list. The file is dated back so that the kept list
// is really used.
TEST_F(Library, RepeatedListFollowsEveryChange) {
  const json base = {{"projects",
                      {{{"id", "p"},
                        {"updatedAt", "2024-11-20T10:00:00Z"},
                        {"status", "done"},
                        {"clips", {{{"index", 1}, {"status", "done"}}, {{"index", 2}, {"status", "done"}}}}}}}};
  const auto dated_back = [&] {
    fs::last_write_time(library_path(data_), fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void(const json& list)> check;
  };
  const Case cases[] = {
      {"keep through the core", [&] { ASSERT_TRUE(library_keep_clip(data_, "p", 2)); },
       [](const json& list) { EXPECT_EQ(list[0]["clips"][1]["kept"], true); }},
      {"clip removed through the core", [&] { ASSERT_TRUE(library_remove_clip(data_, "p", 1)); },
       [](const json& list) { EXPECT_EQ(list[0]["clips"].size(), 1u); }},
      {"rewrite by another program, same size and time",
       [&] {
         json other = base;
         other["projects"][0]["status"] = "fail";
         const auto when = fs::last_write_time(library_path(data_));
         const fs::path tmp = data_ / "library.json.other";
         write(tmp, other.dump());
         fs::last_write_time(tmp, when);
         fs::rename(tmp, library_path(data_));
       },
       [](const json& list) { EXPECT_EQ(list[0]["status"], "fail"); }},
      {"written in place, same size",
       [&] {
         json other = base;
         other["projects"][0]["status"] = "fail";
         write(library_path(data_), other.dump());
       },
       [](const json& list) { EXPECT_EQ(list[0]["status"], "fail"); }},
      {"transcript made since", [&] { write(project_dir("p") / "media" / "transcript.json", std::string(80, 'x')); },
       [](const json& list) { EXPECT_EQ(list[0]["transcribed"], true); }},
      {"library gone", [&] { fs::remove(library_path(data_)); },
       [](const json& list) { EXPECT_EQ(list, json::array()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project_dir("p"));
    write_library(base);
    dated_back();
    const json first = library_list(data_);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["transcribed"], false);
    EXPECT_EQ(library_list(data_), first);
    c.change();
    c.check(library_list(data_));
  }
}

// After another program rewrote library.json, the projects it left as they were are taken from
// the list before; whatever it changed, moved, added or removed, the list reads as the list made
// afresh from the file (through another spelling of the same folder, which shares no kept list).
TEST_F(Library, AListAfterAnotherWriterReadsAsAListMadeAfresh) {
  touch(project_dir("p1") / "clips" / "clip-01.mp4");
  write(project_dir("p2") / "media" / "transcript.json", std::string(90, 't'));
  json base = {{"schemaVersion", 1}, {"projects", json::array()}};
  for (int p = 0; p < 5; ++p) {
    const std::string id = "p" + std::to_string(p);
    base["projects"].push_back(
        {{"id", id},
         {"updatedAt", "2024-11-2" + std::to_string(p % 3)},
         {"title", "vidéo \"" + std::to_string(p) + "\""},
         {"n", 12},
         {"clips",
          {{{"index", 1}, {"status", "done"}, {"output", (project_dir(id) / "clips" / "clip-01.mp4").string()}},
           {{"index", 2}, {"status", "failed"}, {"tags", {"a", "b"}}}}}});
  }
  const std::string printed = base.dump(2);
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = printed;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const auto with = [&](const std::function<void(json&)>& change) {
    json other = base;
    change(other["projects"]);
    return other.dump(2);
  };
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto written_elsewhere = [&](const std::string& text) {
    const fs::path tmp = data_ / "library.json.other";
    write(tmp, text);
    fs::last_write_time(tmp, when += std::chrono::seconds(1));  // settled: its list is kept
    fs::rename(tmp, library_path(data_));
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"one byte of a title, same length", edited("vidéo \\\"2", "vidéo \\\"7")},
      {"a title longer", edited("vidéo \\\"2\\\"", "vidéo \\\"2\\\" et la suite")},
      {"a number broken, same length and tokens", edited("\"n\": 12", "\"n\": 1x")},
      {"a string's quote taken out of it", edited("vidéo \\\"3\\\"\"", "vidéo \\\"3\\\" ")},
      {"a clip now done whose file is gone", edited("\"failed\"", "\"done\", \"output\": \"/nowhere/c.mp4\"")},
      // Where only what lies on disk differs, in the same length: each project's files read anew.
      {"a clip's file another, same length", edited("p1/clips/clip-01.mp4", "p1/clips/clip-02.mp4")},
      {"a clip's index another, same length", edited("\"index\": 1", "\"index\": 3")},
      {"an id another, same length", edited("\"id\": \"p2\"", "\"id\": \"p8\"")},
      {"printed without white space", base.dump()},
      {"added first", with([](json& p) { p.insert(p.begin(), json{{"id", "new"}, {"updatedAt", "2024-11-30"}}); })},
      {"added in the middle", with([](json& p) { p.insert(p.begin() + 2, json{{"id", "new"}}); })},
      {"added last", with([](json& p) { p.push_back(7); })},
      {"first removed", with([](json& p) { p.erase(p.begin()); })},
      {"two removed in a row", with([](json& p) { p.erase(p.begin() + 1, p.begin() + 3); })},
      {"last removed", with([](json& p) { p.erase(p.end() - 1); })},
      {"two swapped", with([](json& p) { std::swap(p[0], p[3]); })},
      {"reversed", with([](json& p) { std::reverse(p.begin(), p.end()); })},
      {"one changed, the next removed", with([](json& p) { p[1]["n"] = 13; p.erase(p.begin() + 2); })},
      {"the same project twice", with([](json& p) { p.push_back(p[1]); })},
      {"all gone", with([](json& p) { p.clear(); })},
  };
  const fs::path same_folder = data_ / ".";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    written_elsewhere(printed);
    const std::string before = library_list_text(data_);
    ASSERT_EQ(before, library_list_text(same_folder));
    written_elsewhere(printed);  // a new version, every project as it was
    EXPECT_EQ(library_list_text(data_), before);
    written_elsewhere(c.text);
    const std::string listed = library_list_text(data_);
    EXPECT_EQ(listed, library_list_text(same_folder));
  }
  // A project a keep changed here is no longer the one listed before: the file put back as it
  // was before the keep lists that project as it was, whether the list was changed in place
  // (nobody held it) or copied.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "changed in place");
    ASSERT_TRUE(library_rewrite(data_, base));  // printed here: the keep changes the list it made
    const std::string ours = library_bytes();
    (void)library_list_text(data_);
    std::shared_ptr<const std::string> holding;
    if (held) holding = library_list_shared(data_);
    ASSERT_TRUE(library_keep_clip(data_, "p1", 1));
    const std::string kept = library_list_text(data_);
    ASSERT_NE(kept.find("\"kept\":true"), std::string::npos);
    written_elsewhere(ours);
    const std::string listed = library_list_text(data_);
    EXPECT_EQ(listed.find("\"kept\""), std::string::npos) << listed;
    EXPECT_EQ(listed, library_list_text(same_folder));
  }
}

TEST_F(Library, KeepClip) {
  write_library({{"projects",
                  {{{"id", "p"},
                    {"clips",
                     {{{"index", 1}, {"status", "failed"}},
                      {{"index", 2.0}, {"status", "done"}},
                      {{"index", 2}, {"status", "done"}, {"title", "deux"}}}}}}}});
  EXPECT_EQ(library_keep_clip(data_, "p", 1).error(), "clip introuvable");  // not done
  EXPECT_EQ(library_keep_clip(data_, "p", 9).error(), "clip introuvable");
  EXPECT_EQ(library_keep_clip(data_, "q", 2).error(), "clip introuvable");
  ASSERT_TRUE(library_keep_clip(data_, "p", 2));
  ASSERT_TRUE(library_keep_clip(data_, "p", 2));  // twice is fine
  json clips = library()["projects"][0]["clips"];
  EXPECT_FALSE(clips[1].contains("kept"));  // 2.0 is no integer index
  EXPECT_EQ(clips[2]["kept"], true);
  EXPECT_EQ(clips[2]["status"], "done");
  EXPECT_EQ(clips[2]["title"], "deux");

  write(library_path(data_), "{ broken");
  EXPECT_EQ(library_keep_clip(data_, "p", 2).error(), "bibliothèque illisible");
  fs::remove(library_path(data_));
  EXPECT_EQ(library_keep_clip(data_, "p", 2).error(), "bibliothèque illisible");
  EXPECT_FALSE(fs::exists(library_path(data_)));
}

TEST_F(Library, RemovingTheLastDoneClipRemovesProjectFolderAndImportedSource) {
  const fs::path source = touch(data_ / "imports" / "video.mp4");
  const fs::path clip2 = touch(project_dir("p") / "clips" / "clip-02.mp4");
  const fs::path clip1 = touch(project_dir("p") / "clips" / "clip-01.mp4");
  write_library({{"projects",
                  {{{"id", "p"},
                    {"status", "partial"},
                    {"source", source.string()},
                    {"clips",
                     {{{"index", 1}, {"status", "failed"}, {"output", clip1.string()}},
                      {{"index", 2}, {"status", "done"}, {"output", clip2.string()}}}}},
                   {{"id", "other"}, {"status", "done"}}}}});
  ASSERT_TRUE(library_remove_clip(data_, "p", 2));
  EXPECT_FALSE(fs::exists(clip2));
  EXPECT_FALSE(fs::exists(project_dir("p")));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(library()["projects"], json::parse(R"([{"id":"other","status":"done"}])"));
}

TEST_F(Library, RemoveClipKeepsTheProjectWhileOthersAreDoneOrItIsStillBeingMade) {
  struct Case {
    const char* status;
    const char* other;  // status of the remaining clip
  } cases[] = {{"done", "done"}, {"queued", "queued"}, {"rendering", "failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const fs::path clip = touch(project_dir("p") / "clips" / "clip-02.mp4");
    write_library(
        {{"projects",
          {{{"id", "p"},
            {"status", c.status},
            {"clips",
             {{{"index", 1}, {"status", c.other}}, {{"index", 2}, {"status", "done"}, {"output", clip.string()}}}}}}}});
    ASSERT_TRUE(library_remove_clip(data_, "p", 2));
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_TRUE(fs::exists(project_dir("p")));
    json p = library()["projects"][0];
    EXPECT_EQ(p["status"], c.status);
    EXPECT_EQ(p["clips"], json::parse(std::string(R"([{"index":1,"status":")") + c.other + "\"}]"));
  }
}

TEST_F(Library, RemoveClipOnlyDeletesFilesInsideItsProject) {
  const fs::path outside = touch(root_ / "elsewhere.mp4");
  const fs::path sibling = touch(project_dir("q") / "clips" / "clip-01.mp4");
  const fs::path dotted = project_dir("p") / "clips" / ".." / ".." / "q" / "clips" / "clip-01.mp4";
  write_library({{"projects",
                  {{{"id", "p"},
                    {"status", "done"},
                    {"clips",
                     {{{"index", 1}, {"status", "done"}, {"output", outside.string()}},
                      {{"index", 1}, {"status", "done"}, {"output", dotted.string()}},
                      {{"index", 2}, {"status", "done"}}}}}}}});
  ASSERT_TRUE(library_remove_clip(data_, "p", 1));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_EQ(library()["projects"][0]["clips"], json::parse(R"([{"index":2,"status":"done"}])"));
}

TEST_F(Library, DeletionsNeverFollowLinks) {
  const fs::path victim_dir = root_ / "victim";
  const fs::path victim = touch(victim_dir / "clip-01.mp4");
  const fs::path target = touch(root_ / "target.mp4");
  fs::create_directories(project_dir("p") / "clips");
  // A folder link inside the project leading out of it, and a file link to a file outside.
  fs::create_directory_symlink(victim_dir, project_dir("p") / "linked");
  fs::create_symlink(target, project_dir("p") / "clips" / "clip-02.mp4");
  touch(project_dir("p") / "clips" / "clip-03.mp4");
  write_library(
      {{"projects",
        {{{"id", "p"},
          {"status", "done"},
          {"clips",
           {{{"index", 1}, {"status", "done"}, {"output", (project_dir("p") / "linked" / "clip-01.mp4").string()}},
            {{"index", 2}, {"status", "done"}, {"output", (project_dir("p") / "clips" / "clip-02.mp4").string()}},
            {{"index", 3}, {"status", "done"}}}}}}}});
  ASSERT_TRUE(library_remove_clip(data_, "p", 1));
  EXPECT_TRUE(fs::exists(victim));
  ASSERT_TRUE(library_remove_clip(data_, "p", 2));
  EXPECT_FALSE(fs::is_symlink(project_dir("p") / "clips" / "clip-02.mp4"));
  EXPECT_TRUE(fs::exists(target));
  // Removing the project takes its folder, the links in it, and nothing they point to.
  ASSERT_TRUE(remove_library_project(data_, "p"));
  EXPECT_FALSE(fs::exists(project_dir("p")));
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(Library, EmptyClipsOrMissingProjectOrMissingLibrary) {
  write_library({{"projects", {{{"id", "p"}, {"status", "done"}, {"clips", json::array()}}}}});
  fs::create_directories(project_dir("p"));
  ASSERT_TRUE(library_remove_clip(data_, "p", 4));
  EXPECT_FALSE(fs::exists(project_dir("p")));
  EXPECT_EQ(library()["projects"], json::array());

  write_library({{"schemaVersion", 1}, {"projects", {{{"id", "x"}, {"clips", 3}}}}});
  ASSERT_TRUE(library_remove_clip(data_, "nope", 1));
  ASSERT_TRUE(library_remove_clip(data_, "x", 1));  // clips not an array: unchanged
  EXPECT_EQ(library(), json::parse(R"({"schemaVersion":1,"projects":[{"id":"x","clips":3}]})"));

  fs::remove(library_path(data_));
  ASSERT_TRUE(library_remove_clip(data_, "p", 1));
  EXPECT_EQ(library_bytes(), "{\n  \"projects\": [],\n  \"schemaVersion\": 1\n}");
}

TEST_F(Library, RemoveProjectDeletesOnlyImportedSources) {
  struct Case {
    json source;
    bool deleted;
  };
  const fs::path imported = data_ / "imports" / "a.mp4";
  const fs::path nested = data_ / "imports" / "sub" / "b.mp4";
  const fs::path mine = root_ / "mine.mp4";
  const Case cases[] = {
      {imported.string(), true},  {json{{"path", nested.string()}}, true},
      {mine.string(), false},     {(data_ / "imports" / ".." / "x.mp4").string(), false},
      {json{{"path", 5}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.dump());
    for (const auto& f : {imported, nested, mine, data_ / "x.mp4"}) touch(f);
    touch(project_dir("p") / "job.json");
    write_library(
        {{"projects", {{{"id", "p"}, {"source", c.source}}, {{"id", "p"}}, {{"id", "q"}, {"source", mine.string()}}}}});
    ASSERT_TRUE(remove_library_project(data_, "p"));
    EXPECT_EQ(library()["projects"].size(), 1u);  // both "p" entries go
    EXPECT_FALSE(fs::exists(project_dir("p")));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(data_ / "x.mp4"));
    if (c.source.is_string() || c.source["path"].is_string()) {
      fs::path f = c.source.is_string() ? c.source.get<std::string>() : c.source["path"].get<std::string>();
      EXPECT_EQ(fs::exists(f), !c.deleted);
    }
  }
}

TEST_F(Library, RefusedIdentifiersChangeNothing) {
  const std::string ids[] = {"", ".", "..", "..x", "a/b", "a\\b", std::string("a\0b", 3), "a\nb", "\x7f", "/"};
  fs::create_directories(project_dir("keep"));
  write_library({{"projects", {{{"id", "keep"}, {"clips", {{{"index", 1}, {"status", "done"}}}}}}}});
  const std::string before = library_bytes();
  for (const auto& id : ids) {
    SCOPED_TRACE(json(id).dump());
    EXPECT_FALSE(library_id_ok(id));
    EXPECT_EQ(library_keep_clip(data_, id, 1).error(), "projet invalide");
    EXPECT_EQ(library_remove_clip(data_, id, 1).error(), "projet invalide");
    EXPECT_EQ(remove_library_project(data_, id).error(), "projet invalide");
  }
  EXPECT_EQ(library_bytes(), before);
  EXPECT_TRUE(fs::exists(project_dir("keep")));
  for (const char* ok : {"local-1700000000000", "a.b", "é", "x y"}) EXPECT_TRUE(library_id_ok(ok)) << ok;
}

// Only ids whose new status reached the file are answered as settled.
TEST_F(Library, SettleAnswersOnlyWhatWasWritten) {
  write_library({{"projects", {{{"id", "run"}, {"status", "rendering"}, {"clips", json::array()}}}}});
  int code = zentoria::test::run_on_full_disk(
      [&] { return settle_library_statuses(data_, std::nullopt, "cancelled").empty() ? 0 : 1; });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(library()["projects"][0]["status"], "rendering");
}

TEST_F(Library, SettleStatuses) {
  const json clips = json::parse(R"([
    {"index": 1, "status": "done", "output": "/o/1.mp4"},
    {"index": 2, "status": "rendering", "output": "/o/2.mp4"},
    {"index": 3, "status": "queued"}])");
  write_library({{"projects",
                  {{{"id", "run"}, {"status", "rendering"}, {"clips", clips}},
                   {{"id", "fin"}, {"status", "done"}, {"clips", clips}},
                   {{"id", "other"}, {"status", "queued"}}}}});
  EXPECT_EQ(settle_library_statuses(data_, std::string("run"), "cancelled"), std::vector<std::string>{"run"});
  json p = library()["projects"];
  EXPECT_EQ(p[0]["status"], "cancelled");
  EXPECT_EQ(p[0]["clips"][0]["status"], "done");
  EXPECT_EQ(p[0]["clips"][1]["status"], "cancelled");
  EXPECT_EQ(p[0]["clips"][2]["status"], "cancelled");
  EXPECT_EQ(p[1]["clips"][1]["status"], "rendering");  // another project: untouched
  EXPECT_EQ(p[2]["status"], "queued");

  EXPECT_EQ(settle_library_statuses(data_, std::string("fin"), "failed"), std::vector<std::string>{});
  p = library()["projects"];
  EXPECT_EQ(p[1]["status"], "done");
  EXPECT_EQ(p[1]["clips"][1]["status"], "done");  // had its file
  EXPECT_EQ(p[1]["clips"][2]["status"], "queued");

  // At start-up: every project.
  EXPECT_EQ(settle_library_statuses(data_, std::nullopt, "cancelled"), std::vector<std::string>{"other"});
  EXPECT_EQ(library()["projects"][2]["status"], "cancelled");

  // Nothing to change: the file is not rewritten.
  const auto stamp = fs::last_write_time(library_path(data_));
  const std::string before = library_bytes();
  fs::last_write_time(library_path(data_), stamp - std::chrono::hours(1));
  EXPECT_TRUE(settle_library_statuses(data_, std::nullopt, "failed").empty());
  EXPECT_EQ(fs::last_write_time(library_path(data_)), stamp - std::chrono::hours(1));
  EXPECT_EQ(library_bytes(), before);

  for (const char* text : {"{\"projects\": []}", "nope"}) {
    write(library_path(data_), text);
    EXPECT_TRUE(settle_library_statuses(data_, std::nullopt, "failed").empty());
    EXPECT_EQ(library_bytes(), text);
  }
  fs::remove(library_path(data_));
  EXPECT_TRUE(settle_library_statuses(data_, std::nullopt, "failed").empty());
  EXPECT_FALSE(fs::exists(library_path(data_)));
}

// Unfinished statuses however the file spells them are settled at start-up.
TEST_F(Library, SettleFindsEveryWayOfWritingAStatus) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> settled;
  };
  const Case cases[] = {
      {"spaced out", "{\"projects\":[{\"id\":\"a\",\"status\" :\n \"queued\"}]}", {"a"}},
      {"escaped letters", R"({"projects":[{"id":"b","status":"queu\u0065d"}]})", {"b"}},
      {"escaped clip status", R"({"projects":[{"id":"c","status":"done","clips":[{"status":"r\u0065ndering","output":"/o"}]}]})", {}},
      {"nothing unfinished", R"({"projects":[{"id":"d","status":"done","title":"queued up"}]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(library_path(data_), c.text);
    EXPECT_EQ(settle_library_statuses(data_, std::nullopt, "cancelled"), c.settled);
    const json project = library()["projects"][0];
    if (!c.settled.empty()) {
      EXPECT_EQ(project["status"], "cancelled");
    }
    if (project.contains("clips")) {
      EXPECT_EQ(project["clips"][0]["status"], "done");  // it had its file
    }
  }
}

TEST_F(Library, RewriteIsIndentedSortedAndKeepsEveryMember) {
  write(library_path(data_), R"({"zeta":{"b":[1,2.5,-3,1e100],"a":null},"projects":[{"status":"done","id":"p",
    "clips":[{"status":"done","index":1,"extra":{"y":"é\u0000","x":true}}],"unknown":"ß"}],"schemaVersion":1})");
  ASSERT_TRUE(library_keep_clip(data_, "p", 1));
  const std::string expected =
      "{\n"
      "  \"projects\": [\n"
      "    {\n"
      "      \"clips\": [\n"
      "        {\n"
      "          \"extra\": {\n"
      "            \"x\": true,\n"
      "            \"y\": \"é\\u0000\"\n"
      "          },\n"
      "          \"index\": 1,\n"
      "          \"kept\": true,\n"
      "          \"status\": \"done\"\n"
      "        }\n"
      "      ],\n"
      "      \"id\": \"p\",\n"
      "      \"status\": \"done\",\n"
      "      \"unknown\": \"ß\"\n"
      "    }\n"
      "  ],\n"
      "  \"schemaVersion\": 1,\n"
      "  \"zeta\": {\n"
      "    \"a\": null,\n"
      "    \"b\": [\n"
      "      1,\n"
      "      2.5,\n"
      "      -3,\n"
      "      1e+100\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(library_bytes(), expected);
  EXPECT_FALSE(fs::exists(data_ / "library.json.tmp"));
}

TEST_F(Library, RewriteFailureIsAnswered) {
  write_library({{"projects", {{{"id", "p"}, {"clips", {{{"index", 1}, {"status", "done"}}}}}}}});
  // A full disk makes the write fail.
  int code = zentoria::test::run_on_full_disk([&] {
    auto kept = library_keep_clip(data_, "p", 1);
    if (kept || kept.error().find("write") == std::string::npos) return 1;
    if (library_remove_clip(data_, "p", 1) || remove_library_project(data_, "p")) return 2;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(library()["projects"][0]["id"], "p");
  EXPECT_EQ(library()["projects"][0]["clips"][0].count("kept"), 0u);
}

// A keep writes the bytes around its clip on a file printed here, and prints a file written
// elsewhere part by part while it writes it: cut off halfway through (past the first parts of a
// few MiB), it fails, and the old library stays whole with no temporary file left beside it.
TEST_F(Library, KeepCutOffMidwayLeavesTheOldLibraryWhole) {
  json start = {{"schemaVersion", 1}, {"projects", json::array()}};
  for (int p = 0; p < 20; ++p)
    start["projects"].push_back({{"id", "p" + std::to_string(p)},
                                 {"clips", {{{"index", 1}, {"status", "done"}, {"title", std::string(600000, 't')}}}}});
  enum class Before { elsewhere, here, listed };
  for (Before before_keep : {Before::elsewhere, Before::here, Before::listed}) {
    SCOPED_TRACE(before_keep == Before::elsewhere ? "written elsewhere" : before_keep == Before::here ? "no list" : "after a list");
    if (before_keep == Before::elsewhere) write_library(start);
    else ASSERT_TRUE(library_rewrite(data_, start));
    // Listed first, the keep copies the bytes around its clip from the file in place.
    if (before_keep == Before::listed) library_list_text(data_);
    const std::string before = library_bytes();
    const auto limit = static_cast<rlim_t>(before.size() / 2);
    const int code = zentoria::test::run_on_full_disk(
        [&] {
          auto kept = library_keep_clip(data_, "p15", 1);
          return !kept && kept.error().find("write") != std::string::npos ? 0 : 1;
        },
        limit);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(library_bytes(), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"imports", "library.json", "library.json.lock", "projects"}));
    ASSERT_TRUE(library_keep_clip(data_, "p15", 1));
    EXPECT_EQ(library()["projects"][15]["clips"][0]["kept"], true);
  }
}

// The version a keep replaces is let go of on a worker: every keep, by each of its paths, leaves
// no descriptor open for good.
TEST_F(Library, KeepsLetGoOfTheVersionsTheyReplace) {
  json start = {{"schemaVersion", 1}, {"projects", json::array()}};
  for (int p = 0; p < 4; ++p)
    start["projects"].push_back({{"id", "p" + std::to_string(p)}, {"clips", {{{"index", 1}, {"status", "done"}}}}});
  write_library(start);
  auto open_files = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  // Whatever the list keeps open for its own needs stays; the keeps come written elsewhere, then
  // printed here, then right after a list.
  library_list_text(data_);
  const std::size_t before = open_files();
  ASSERT_TRUE(library_keep_clip(data_, "p0", 1));
  ASSERT_TRUE(library_keep_clip(data_, "p1", 1));
  library_list_text(data_);
  ASSERT_TRUE(library_keep_clip(data_, "p2", 1));
  ASSERT_TRUE(library_keep_clip(data_, "p3", 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_files() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(open_files(), before);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(library()["projects"][p]["clips"][0]["kept"], true);
}

TEST_F(Library, ConcurrentRewritesLoseNothing) {
  constexpr int kClips = 64;
  json clips = json::array();
  for (int i = 1; i <= kClips; ++i) clips.push_back({{"index", i}, {"status", "done"}});
  write_library({{"projects", {{{"id", "p"}, {"status", "done"}, {"clips", clips}}}}});
  // Eight threads each keep their own clips: without one lock around each read-modify-write,
  // a rewrite would drop what another made since it read the file.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 1 + t; i <= kClips; i += 8) EXPECT_TRUE(library_keep_clip(data_, "p", i));
    });
  for (auto& t : threads) t.join();
  // A named copy: a range-for over library()[...] would walk a destroyed temporary.
  const json after = library();
  ASSERT_EQ(after["projects"][0]["clips"].size(), static_cast<std::size_t>(kClips));
  for (const auto& c : after["projects"][0]["clips"]) EXPECT_EQ(c["kept"], true) << c.dump();
}

TEST_F(Library, ProjectsPath) {
  EXPECT_EQ(projects_path(data_), (data_ / "projects").string());
  EXPECT_EQ(projects_path(fs::path("/d\xff")), "/d\xEF\xBF\xBD/projects");
}

}  // namespace

// A keep prints the library as the whole-tree rewrite would, whatever the values hold.
TEST_F(Library, KeepPrintsTheLibraryAsTheTreeRewriteDoes) {
  const char* cases[] = {
      R"({"projects":[{"id":"p","clips":[{"index":1,"status":"done"}]}]})",
      R"({"b":{},"a":[],"projects":[{"id":"p","clips":[{"status":"done","index":1,"v":[[],{},[{}]]}]}]})",
      R"({"projects":[{"id":"p","clips":[{"index":1,"status":"done","n":[0,-0,2.0,1e-7,-1.5e300,9007199254740993,18446744073709551615,-9223372036854775808]}]}]})",
      R"({"projects":[{"id":"p","clips":[{"index":1,"status":"done","s":"\b\f\n\r\t\u0001\u001f\"\\/ é 😀 \u2028"}]}]})",
      R"({"projects":[{"id":"p","id":"p","clips":[{"index":2,"status":"done"},{"index":1,"status":"done","x":1,"x":2}]}]})",
      R"({"projects":[{"id":"q"},{"id":"p","clips":[{"index":1,"status":"done","kept":false}]},{"id":"p","clips":[]}],"z":null})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    write(library_path(data_), text);
    json expected = json::parse(text);
    for (auto& p : expected["projects"])
      if (p["id"] == "p") {
        for (auto& c : p["clips"])
          if (c["index"] == 1) {
            c["kept"] = true;
            break;
          }
        break;
      }
    ASSERT_TRUE(library_keep_clip(data_, "p", 1));
    EXPECT_EQ(library_bytes(), library_text(expected));
  }
}

// Keeps one after another: the first reprints a file written elsewhere, the later ones change
// only their clip in the file printed here, and every step gives what the whole reprint gives.
TEST_F(Library, KeepsInARowPrintAsTheTreeRewriteDoes) {
  const char* text =
      R"({"z":[1.5,{"é":"\u0001"}],"projects":[{"id":"q","clips":[{"index":1,"status":"done"}]},)"
      R"({"status":"done","id":"p","clips":[{"status":"done","index":1,"n":[2.0,-0]},{"index":2,"status":"failed"},)"
      R"({"index":3,"status":"done","s":"a\nb","kept":false},{"index":4,"status":"done","v":{"b":[],"a":{}}}]}],"a":null})";
  write(library_path(data_), text);
  json expected = json::parse(text);
  auto keep = [&](int index) {
    for (auto& c : expected["projects"][1]["clips"])
      if (c["index"] == index) c["kept"] = true;
  };
  for (int index : {1, 3, 4, 3}) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(library_keep_clip(data_, "p", index));
    keep(index);
    EXPECT_EQ(library_bytes(), library_text(expected));
  }
  // Refusals are the same on a file printed here.
  EXPECT_EQ(library_keep_clip(data_, "p", 2).error(), "clip introuvable");
  EXPECT_EQ(library_keep_clip(data_, "p", 9).error(), "clip introuvable");
  EXPECT_EQ(library_keep_clip(data_, "r", 1).error(), "clip introuvable");
  // Another writer's version after ours is reprinted whole again.
  write(library_path(data_), R"({"projects":[{"id":"p","clips":[{"index":1,"status":"done","b":1,"a":2}]}]})");
  ASSERT_TRUE(library_keep_clip(data_, "p", 1));
  EXPECT_EQ(library_bytes(), library_text(json::parse(R"({"projects":[{"id":"p","clips":[{"index":1,"status":"done","b":1,"a":2,"kept":true}]}]})")));
}

// A keep on a file printed here finds its project by its printed lines: ids elsewhere (another
// root member, a clip, a string, a longer id, a later project of the same id) are not taken for it.
TEST_F(Library, KeepsOnAFilePrintedHereFindTheirProject) {
  const char* cases[] = {
      R"({"archive":[{"id":"p","clips":[{"index":1,"status":"done"}]}],"projects":[{"id":"p","clips":[{"index":1,"status":"done"}]}]})",
      R"({"projects":[{"id":"q","clips":[{"id":"p","index":1,"status":"done"}],"x":["\n      \"id\": \"p\"",{"id":"p"}]},)"
      R"({"id":"pp","clips":[{"index":1,"status":"done"}]},{"id":"p","clips":[{"index":1,"status":"done"}]},)"
      R"({"id":"p","clips":[{"index":1,"status":"done"}]}]})",
      R"({"projects":[{},[{"id":"p"}],{"clips":[{"index":1,"status":"done"}],"id":"p"},{"id":"p\"","clips":[]}]})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    json expected = json::parse(text);
    ASSERT_TRUE(library_rewrite(data_, expected));
    for (auto& p : expected["projects"])
      if (p.is_object() && p.value("id", "") == "p") {
        p["clips"][0]["kept"] = true;
        break;
      }
    ASSERT_TRUE(library_keep_clip(data_, "p", 1));
    EXPECT_EQ(library_bytes(), library_text(expected));
  }
}

// A keep also turns the list kept in memory into the next version's: every list after it reads
// as the list made afresh from the file (here through another spelling of the same folder, which
// shares no kept list), whether the clip could be swapped in place or not.
TEST_F(Library, ListsAfterKeepsReadAsListsMadeAfresh) {
  fs::create_directories(project_dir("p") / "clips");
  touch(project_dir("p") / "clips" / "clip-01.mp4");
  write(project_dir("r") / "media" / "transcript.json", std::string(90, 't'));
  const json start = json::parse(std::string(R"({"schemaVersion":1,"projects":[
    {"id":"q","updatedAt":"2024-11-21","transcribed":true,"clips":[{"index":1,"status":"done"},{"index":2,"status":"done"}]},
    {"id":"p","updatedAt":"2024-11-22","title":"vid\u00e9o \ud83d\ude00 \"cit\u00e9e\"\n","clips":[
      {"index":1,"status":"done","output":")") + (project_dir("p") / "clips" / "clip-01.mp4").string() + R"(","n":[2.5,-0,1e3]},
      {"index":2,"status":"failed"},{"index":2,"status":"done","s":"a\\b"},{"index":3,"status":"done","kept":false}]},
    {"id":"r","updatedAt":"2024-11-20","clips":[{"index":1,"status":"done","output":"/nowhere/clip.mp4"}]}]})");
  ASSERT_TRUE(library_rewrite(data_, start));
  const fs::path same_folder = data_ / ".";
  struct Step {
    const char* id;
    int index;
  } steps[] = {{"p", 3}, {"p", 1}, {"q", 2}, {"r", 1}, {"p", 3}};
  library_list_text(data_);
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.id) + " " + std::to_string(step.index));
    ASSERT_TRUE(library_keep_clip(data_, step.id, step.index));
    const std::string listed = library_list_text(data_);
    EXPECT_EQ(listed, library_list_text(same_folder));
    EXPECT_EQ(library_list_text(data_), listed);
  }
  const json list = library_list(data_);
  ASSERT_EQ(list[0]["id"], "p");
  EXPECT_EQ(list[0]["clips"][3]["kept"], true);
  EXPECT_EQ(list[0]["clips"][0]["kept"], true);
  // The first clip of an index is the one kept: here a failed one.
  EXPECT_EQ(library_keep_clip(data_, "p", 2).error(), "clip introuvable");
  EXPECT_FALSE(library_list(data_)[0]["clips"][2].contains("kept"));
}

// The list a keep makes comes with the edit that made it from the list held before, so a page
// holding the old list gets the change without both being compared whole; a list changed in place
// afterwards (nobody held it) is no longer that edit's result.
TEST_F(Library, AListAfterAKeepIsTheHeldListWithTheNotedEdit) {
  json start = {{"projects", json::array()}};
  for (int p = 0; p < 4; ++p) {
    json clips = json::array();
    for (int c = 1; c <= 3; ++c)
      clips.push_back({{"index", c}, {"status", "done"}, {"kept", false}, {"title", "vidéo 😀 " + std::to_string(c)}});
    start["projects"].push_back({{"id", "p" + std::to_string(p)}, {"updatedAt", "2024-11-2" + std::to_string(p)}, {"clips", clips}});
  }
  ASSERT_TRUE(library_rewrite(data_, start));
  const auto made_by_edit = [](const std::string& before, const std::string& after, const zentoria::base::TextEdit& e) {
    ASSERT_LE(e.at + e.cut, before.size());
    ASSERT_LE(e.at + e.put, after.size());
    EXPECT_EQ(before.substr(0, e.at) + after.substr(e.at, e.put) + before.substr(e.at + e.cut), after);
  };
  struct Step {
    const char* id;
    int index;
    bool keep_listed;  // the list made after the keep is still held at the next keep
  } steps[] = {{"p2", 1, false}, {"p2", 2, false}, {"p0", 3, true}, {"p3", 1, true}, {"p0", 1, false}, {"p1", 2, false}};
  auto held = library_list_shared(data_);
  std::shared_ptr<const std::string> listed;
  int noted = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.id) + " " + std::to_string(step.index));
    ASSERT_TRUE(library_keep_clip(data_, step.id, static_cast<std::uint64_t>(step.index)));
    auto next = library_list_shared(data_);
    for (const auto& from : {held, listed}) {
      if (!from || from == next) continue;
      if (auto edit = zentoria::base::noted_text_edit(from, next)) {
        made_by_edit(*from, *next, *edit);
        ++noted;
      }
    }
    listed = step.keep_listed ? next : nullptr;
    if (step.keep_listed) held = next;
  }
  EXPECT_GE(noted, 3);  // the keeps whose list before was held
  EXPECT_EQ(*library_list_shared(data_), library_list_text(data_ / "."));
}

// Keeps right after a list of the same version read only their project and copy the rest of the
// file: keeps before, after and inside a project already changed give, step by step, the file the
// whole reprint gives and the list made afresh.
TEST_F(Library, KeepsAfterAListPrintAsTheTreeRewriteDoes) {
  json start = {{"a", {{"id", "p1"}}}, {"projects", json::array()}, {"schemaVersion", 1}};
  for (int p = 0; p < 6; ++p) {
    json clips = json::array();
    for (int c = 1; c <= 3; ++c)
      clips.push_back({{"index", c}, {"status", c == 2 ? "failed" : "done"}, {"title", "é\n" + std::to_string(c)}});
    start["projects"].push_back({{"id", "p" + std::to_string(p)},
                                 {"updatedAt", "2024-11-2" + std::to_string(p % 3)},
                                 {"clips", clips}});
  }
  start["projects"].push_back({{"id", "p5"}, {"clips", {{{"index", 1}, {"status", "done"}}}}});  // p5 twice
  ASSERT_TRUE(library_rewrite(data_, start));
  json expected = start;
  const fs::path same_folder = data_ / ".";
  struct Step {
    int project;
    int index;
    bool list_after;
  } steps[] = {{3, 1, true}, {1, 3, true}, {4, 1, false}, {4, 3, true}, {3, 3, true}, {0, 1, true}, {5, 1, true}, {3, 1, true}};
  library_list_text(data_);
  bool hold = false;
  for (const auto& step : steps) {
    const std::string id = "p" + std::to_string(step.project);
    SCOPED_TRACE(id + " " + std::to_string(step.index));
    // An answer still held (on its way to the page) is never changed under it.
    const auto held = hold ? library_list_shared(data_) : nullptr;
    const std::string held_text = held ? *held : "";
    hold = !hold;
    ASSERT_TRUE(library_keep_clip(data_, id, static_cast<std::uint64_t>(step.index)));
    expected["projects"][step.project]["clips"][step.index - 1]["kept"] = true;
    EXPECT_EQ(library_bytes(), library_text(expected));
    if (held) {
      EXPECT_EQ(*held, held_text);
    }
    if (step.list_after) {
      EXPECT_EQ(library_list_text(data_), library_list_text(same_folder));
    }
  }
  EXPECT_EQ(library_keep_clip(data_, "p2", 2).error(), "clip introuvable");
  EXPECT_EQ(library_keep_clip(data_, "p2", 9).error(), "clip introuvable");
  EXPECT_EQ(library_keep_clip(data_, "p9", 1).error(), "clip introuvable");
  EXPECT_EQ(library_bytes(), library_text(expected));
}
