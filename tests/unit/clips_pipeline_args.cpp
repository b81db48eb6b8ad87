/*
 * Checks the two steps that turn a page's JSON job request into a command line: parse_job_request
 * reads the JSON into a JobRequest or refuses it with a message, and pipeline_args lays that
 * request out as arguments or refuses it with a short code. The tests are mostly tables of JSON
 * text beside the exact output wanted, so changing a limit, a message or the order of options
 * means changing its row here. style_json and launch_json, which build the JSON values of --style
 * and --launch, are also called directly. In the rows here a bad optional value usually drops its
 * option, while a bad `more` or passage refuses the whole request.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clips/job_request.h"
#include "clips/pipeline_args.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria::clips;

namespace {

using Args = std::vector<std::string>;

// For requests that should be readable. A refusal is recorded as a failure and an empty JobRequest
// is returned, so the test goes on to its own checks instead of reading a value that is not there.
JobRequest request(const std::string& text) {
  auto r = parse_job_request(json::parse(text));
  // The message is only built when the check fails, so error() is not read on a successful result.
  EXPECT_TRUE(r) << text << ": " << r.error();
  return r ? *r : JobRequest{};
}

// The arguments after the fixed --source/--project/--clips/--clip-length head.
Args tail(const Args& all) { return Args(all.begin() + 8, all.end()); }

// Each message says what was found, what was expected and at which key. A number written with a
// fraction or an exponent is a floating point value even when it is whole: 2.0 is refused for
// `clips`, and 1e3 is reported as `1000.0`. 4294967296 is 2^32, one past the largest u32, so it is
// an invalid value rather than an invalid type.
TEST(JobRequestReading, RefusalsCarryTheReadersMessage) {
  struct Case {
    const char* request;
    const char* message;
  } cases[] = {
      {R"({})", "missing field `sourcePath`"},
      {R"({"sourcePath": 3})", "invalid type: integer `3`, expected a string at `sourcePath`"},
      {R"({"sourcePath": "/v", "clips": null})", "invalid type: null, expected u32 at `clips`"},
      {R"({"sourcePath": "/v", "clipLength": -1})", "invalid value: integer `-1`, expected u32 at `clipLength`"},
      {R"({"sourcePath": "/v", "clips": 2.0})", "invalid type: floating point `2.0`, expected u32 at `clips`"},
      {R"({"sourcePath": "/v", "clips": 1e3})", "invalid type: floating point `1000.0`, expected u32 at `clips`"},
      {R"({"sourcePath": "/v", "more": 4294967296})", "invalid value: integer `4294967296`, expected u32 at `more`"},
      {R"({"sourcePath": "/v", "cleanup": null})", "invalid type: null, expected a boolean at `cleanup`"},
      {R"({"sourcePath": "/v", "resume": "yes"})", "invalid type: string \"yes\", expected a boolean at `resume`"},
      {R"({"sourcePath": "/v", "prompt": 5})", "invalid type: integer `5`, expected a string at `prompt`"},
      {R"({"sourcePath": "/v", "rangeStartSec": "1"})", "invalid type: string \"1\", expected f64 at `rangeStartSec`"},
      {R"({"sourcePath": "/v", "montageFrom": ["a", 1]})",
       "invalid type: integer `1`, expected a string at `montageFrom`"},
      {R"({"sourcePath": "/v", "montageFrom": "a"})",
       "invalid type: string \"a\", expected a sequence at `montageFrom`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto r = parse_job_request(json::parse(c.request));
    // ASSERT rather than EXPECT, because error() may only be read once the result is known to be a
    // refusal.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // A value built in the core rather than parsed may hold invalid UTF-8: refused, never thrown.
  auto bad = parse_job_request(json{{"sourcePath", "/v"}, {"clips", "\xff"}});
  ASSERT_FALSE(bad);
  // The lone byte 0xFF is shown as U+FFFD, the three bytes EF BF BD, so the message itself is
  // valid UTF-8.
  EXPECT_EQ(bad.error(), "invalid type: string \"\xEF\xBF\xBD\", expected u32 at `clips`");
  // The reader's message stays as it is; the wrapper adds the argument and command names in front.
  EXPECT_EQ(request_arg_error("missing field `sourcePath`"),
            "invalid args `request` for command `job_start`: missing field `sourcePath`");
}

// Null counts as absent for the optional fields prompt, more and style, whereas `clips` and
// `cleanup` refuse it in the table above. A field with a default must therefore be left out, not
// sent as null.
TEST(JobRequestReading, NullIsAbsentAndUnknownKeysAreIgnored) {
  JobRequest q = request(R"({"sourcePath": "/v", "prompt": null, "more": null, "style": null, "whatever": [1],
                            "clips": 4294967295, "editClip": 7, "edit": {"a": 1}})");
  EXPECT_FALSE(q.prompt);
  EXPECT_FALSE(q.more);
  EXPECT_FALSE(q.style);
  // The reader keeps the largest u32 as it is. Limiting the count to 20 is left to pipeline_args.
  EXPECT_EQ(q.clips, 4294967295u);
  // clipLength is not in the request, so this is its default.
  EXPECT_EQ(q.clip_length, 30u);
  EXPECT_FALSE(q.cleanup);
  EXPECT_EQ(q.edit_clip, 7u);
  // The edit is kept as a JSON value and is not interpreted by the reader.
  EXPECT_EQ(*q.edit, json::parse(R"({"a":1})"));
}

// Numbers out of range are pulled to the nearest limit, not refused: clips 0 becomes 1 and 25
// becomes 20, length 3 becomes 5 and 200 becomes 90. A recognised clipLengthKey replaces the
// number, so 200 with "medium" gives "medium". The key must match exactly: "Medium" falls back to
// the 45 beside it, and " long" to the default 30.
TEST(PipelineArgs, HeadClampsAndKeys) {
  struct Case {
    const char* request;
    Args head;  // --clips and --clip-length values
  } cases[] = {
      {R"({"sourcePath": "/v"})", {"1", "30"}},
      {R"({"sourcePath": "/v", "clips": 0, "clipLength": 3})", {"1", "5"}},
      {R"({"sourcePath": "/v", "clips": 25, "clipLength": 200})", {"20", "90"}},
      {R"({"sourcePath": "/v", "clips": 4294967295, "clipLength": 4294967295})", {"20", "90"}},
      {R"({"sourcePath": "/v", "clipLength": 200, "clipLengthKey": "medium"})", {"1", "medium"}},
      {R"({"sourcePath": "/v", "clipLength": 45, "clipLengthKey": "Medium"})", {"1", "45"}},
      {R"({"sourcePath": "/v", "clipLengthKey": " long"})", {"1", "30"}},
      {R"({"sourcePath": "/v", "clipLengthKey": "auto"})", {"1", "auto"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto a = pipeline_args(request(c.request), "P", std::nullopt);
    ASSERT_TRUE(a);
    // The whole list is compared, which also shows that a plain request adds no optional argument.
    // These eight entries are the head that tail() skips, so a longer head would need its offset
    // changed too.
    EXPECT_EQ(*a, (Args{"--source", "/v", "--project", "P", "--clips", c.head[0], "--clip-length", c.head[1]}));
  }
}

// An optional value that fails its check leaves its option out and the request still succeeds, as
// with a site id holding a space or a batch id of 41 characters. Lists are filtered entry by
// entry: "a", "b/c", "", "d" gives "a,d", and of twelve valid names the first ten are kept. A
// prompt is trimmed and stays one argument, even when its text starts with --clips.
TEST(PipelineArgs, OptionalRows) {
  // Characters, not bytes: "é" is two bytes.
  std::string accented, accented_1000;
  // 1200 characters take 2400 bytes. The cut must keep 1000 characters, or 2000 bytes; a cut
  // counted in bytes would keep only 500.
  for (int i = 0; i < 1200; ++i) accented += "é";
  for (int i = 0; i < 1000; ++i) accented_1000 += "é";
  // Times are written in two ways. A passage keeps two decimals, so 1.239 becomes 1.24. A plain
  // range is rounded to whole seconds, 59.5 to 60 and 2.5 to 3, and a bound that limits nothing is
  // left out: a start of 0 or less, or an end of 86400. That test uses the value before rounding,
  // so 86399.6 still gives --to 86400. With cleanup set, a passage lacking its end is ignored
  // rather than refused.
  struct Case {
    std::string request;
    Args tail;
  } cases[] = {
      {R"({"sourcePath": "/v", "resume": true, "prompt": "   \n "})", {"--resume"}},
      {R"({"sourcePath": "/v", "prompt": "  --clips 5 « citation »\t"})", {"--prompt", "--clips 5 « citation »"}},
      {R"({"sourcePath": "/v", "prompt": ")" + accented + R"("})", {"--prompt", accented_1000}},
      {R"({"sourcePath": "/v", "siteProjectId": "site_1"})", {"--site-project", "site_1"}},
      {R"({"sourcePath": "/v", "siteProjectId": "site 1"})", {}},
      {R"({"sourcePath": "/v", "cleanup": true, "passage": true, "rangeStartSec": 5})", {"--cleanup"}},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 10, "rangeEndSec": 11})",
       {"--passage", "--from", "10.00", "--to", "11.00"}},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 0, "rangeEndSec": 181})",
       {"--passage", "--from", "0.00", "--to", "181.00"}},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 1.239, "rangeEndSec": 2.5})",
       {"--passage", "--from", "1.24", "--to", "2.50"}},
      {R"({"sourcePath": "/v", "rangeStartSec": 0, "rangeEndSec": 59.5})", {"--to", "60"}},
      {R"({"sourcePath": "/v", "rangeStartSec": 100, "rangeEndSec": 50})", {"--from", "100", "--to", "50"}},
      {R"({"sourcePath": "/v", "rangeStartSec": 2.5, "rangeEndSec": 86400})", {"--from", "3"}},
      {R"({"sourcePath": "/v", "rangeStartSec": -1, "rangeEndSec": 86399.6})", {"--to", "86400"}},
      {R"({"sourcePath": "/v", "aiBroll": "images"})", {"--ai-broll", "images"}},
      {R"({"sourcePath": "/v", "aiBroll": "Video"})", {}},
      {R"({"sourcePath": "/v", "language": "  fr \n", "subtitleLanguage": "pt-BR"})",
       {"--language", "fr", "--subtitle-language", "pt-BR"}},
      {R"({"sourcePath": "/v", "language": "f", "subtitleLanguage": "zh_Hans"})", {}},
      {R"({"sourcePath": "/v", "language": "abcdefghi", "subtitleLanguage": "frç"})", {}},
      {R"({"sourcePath": "/v", "batchId": "b-1"})", {"--batch", "b-1"}},
      {R"({"sourcePath": "/v", "batchId": ")" + std::string(41, 'b') + R"("})", {}},
      {R"({"sourcePath": "/v", "montageFrom": ["a", "b/c", "", "d"]})", {"--montage-from", "a,d"}},
      {R"({"sourcePath": "/v", "montageFrom": ["a/b", "."]})", {}},
      {R"({"sourcePath": "/v", "montageFrom": ["p1","p2","p3","p4","p5","p6","p7","p8","p9","p10","p11","p12"]})",
       {"--montage-from", "p1,p2,p3,p4,p5,p6,p7,p8,p9,p10"}},
      {R"({"sourcePath": "/v", "projectId": "P", "more": 2})", {"--more", "2"}},
  };
  for (const auto& c : cases) {
    // The accented prompt alone is 2400 bytes, so the trace shows only the start of the request.
    SCOPED_TRACE(c.request.substr(0, 200));
    auto a = pipeline_args(request(c.request), "P", std::nullopt);
    ASSERT_TRUE(a) << a.error();
    if (c.request.find("\"more\"") != std::string::npos) {
      EXPECT_EQ(Args(a->begin() + 8, a->end()), c.tail);
    } else {
      EXPECT_EQ(tail(*a), c.tail);
    }
  }
}

// Sets nearly every option at once to fix their order, which does not follow the order of the keys
// in the request.
TEST(PipelineArgs, EditRowsAndRowOrder) {
  JobRequest q = request(R"({"sourcePath": "/v", "projectId": "P", "editClip": 7, "edit": {}, "resume": true,
    "prompt": "p", "siteProjectId": "s", "cleanup": true, "aiBroll": "video", "language": "fr",
    "style": {"id": "impact"}, "subtitleLanguage": "en", "subtitles": {"on": true}, "batchId": "b",
    "montageFrom": ["m"]})");
  // The edit travels as a file: its path is given here and becomes the value of --edit-file, while
  // the `edit` object itself does not appear among the arguments.
  auto a = pipeline_args(q, "P", fs::path("/d/projects/P/media/edit-07.json"));
  ASSERT_TRUE(a);
  // Two values are built rather than copied: the style gains a null maxWords, and the launch
  // object gains maxClips, which is 1 because the request gives no clips.
  EXPECT_EQ(tail(*a), (Args{"--resume",
                            "--edit",
                            "7",
                            "--edit-file",
                            "/d/projects/P/media/edit-07.json",
                            "--prompt",
                            "p",
                            "--site-project",
                            "s",
                            "--cleanup",
                            "--ai-broll",
                            "video",
                            "--language",
                            "fr",
                            "--style",
                            R"({"id":"impact","maxWords":null})",
                            "--subtitle-language",
                            "en",
                            "--launch",
                            R"({"maxClips":1,"subtitles":{"on":true}})",
                            "--batch",
                            "b",
                            "--montage-from",
                            "m"}));
}

// `more` needs a project id, a value from 1 to 20 and no editClip. A passage needs both bounds, a
// start of at least 0 and below 86400, and a length within limits: 0.5 s and 181.5 s are refused
// here, while 1 s and 181 s pass in OptionalRows. When both are wrong, as with more 0 and a
// passage without bounds, `more` is reported.
TEST(PipelineArgs, MoreAndPassageRefusals) {
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"sourcePath": "/v", "projectId": "P", "more": 21})", "more_invalid"},
      {R"({"sourcePath": "/v", "projectId": "P", "more": 0})", "more_invalid"},
      {R"({"sourcePath": "/v", "more": 2})", "more_invalid"},
      {R"({"sourcePath": "/v", "projectId": "P", "more": 2, "editClip": 3})", "more_invalid"},
      {R"({"sourcePath": "/v", "projectId": "P", "more": 0, "passage": true})", "more_invalid"},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 10, "rangeEndSec": 10.5})", "passage_invalid"},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 10, "rangeEndSec": 191.5})", "passage_invalid"},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 86400, "rangeEndSec": 86401})", "passage_invalid"},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": 10})", "passage_invalid"},
      {R"({"sourcePath": "/v", "passage": true, "rangeStartSec": -1, "rangeEndSec": 10})", "passage_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto a = pipeline_args(request(c.request), "P", std::nullopt);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.error);
  }
}

// Only a known id, matched by case, yields a style; the other fields are judged one by one. A
// colour needs # and six hex digits and is put in upper case, emojis must be a boolean, and
// unknown keys are dropped. maxWords is always written: integers from 1 to 12 are kept, while 13,
// 0, 12.5 and 3.0 become null. Keys come out sorted, as nlohmann::json stores them, not in request
// order.
TEST(PipelineArgs, StyleJson) {
  struct Case {
    const char* style;
    const char* json;  // nullptr: no --style
  } cases[] = {
      {R"({"id": "classic"})", R"({"id":"classic","maxWords":null})"},
      {R"({"id": "Classic"})", nullptr},
      {R"({"id": 3})", nullptr},
      {R"(["classic"])", nullptr},
      {R"({"id": "karaoke-pop", "accentColor": "#a1b2cF", "emojis": true, "keywords": false, "maxWords": 12,
           "font": "x"})",
       R"({"accentColor":"#A1B2CF","emojis":true,"id":"karaoke-pop","keywords":false,"maxWords":12})"},
      {R"({"id": "boxed", "accentColor": "#abc", "emojis": 1, "maxWords": 12.5})", R"({"id":"boxed","maxWords":null})"},
      {R"({"id": "impact", "accentColor": "#GGGGGG", "maxWords": 0})", R"({"id":"impact","maxWords":null})"},
      {R"({"id": "impact", "maxWords": 13})", R"({"id":"impact","maxWords":null})"},
      {R"({"id": "impact", "maxWords": 1})", R"({"id":"impact","maxWords":1})"},
      {R"({"id": "impact", "maxWords": 3.0})", R"({"id":"impact","maxWords":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    auto s = style_json(json::parse(c.style));
    if (c.json)
      EXPECT_EQ(s, std::optional<std::string>(c.json));
    else
      EXPECT_FALSE(s);
  }
}

// maxClips has its own ceiling of 10, so clips 25 gives 10 here though --clips would give 20.
// Sections are taken whole or not at all: an empty list, 21 entries or one entry that is not an
// object drops them all. Valid subtitles are still sent without them, and when neither remains
// there is no launch value.
TEST(PipelineArgs, LaunchJson) {
  json twenty = json::array(), twenty_one = json::array();
  for (int i = 0; i < 20; ++i) twenty.push_back({{"ref", i}});
  // Copied before the extra entry is added, so the two lists sit on either side of the limit of
  // 20.
  twenty_one = twenty;
  twenty_one.push_back({{"ref", 20}});
  struct Case {
    std::string request;
    std::optional<std::string> launch;
  } cases[] = {
      {R"({"sourcePath": "/v", "subtitles": {"b": 1, "a": [true]}})",
       R"({"maxClips":1,"subtitles":{"a":[true],"b":1}})"},
      {R"({"sourcePath": "/v", "clips": 0, "sections": [{"z": 1, "a": "é"}]})",
       R"({"maxClips":1,"sections":[{"a":"é","z":1}]})"},
      {R"({"sourcePath": "/v", "clips": 25, "sections": [{}], "subtitles": {}})",
       R"({"maxClips":10,"sections":[{}],"subtitles":{}})"},
      {R"({"sourcePath": "/v", "sections": [{}, 1]})", std::nullopt},
      {R"({"sourcePath": "/v", "sections": []})", std::nullopt},
      {R"({"sourcePath": "/v", "sections": {"a": 1}, "subtitles": []})", std::nullopt},
      {R"({"sourcePath": "/v", "clips": 3, "sections": )" + twenty.dump() + "}",
       R"({"maxClips":3,"sections":)" + twenty.dump() + "}"},
      {R"({"sourcePath": "/v", "sections": )" + twenty_one.dump() + "}", std::nullopt},
      {R"({"sourcePath": "/v", "sections": )" + twenty_one.dump() + R"(, "subtitles": {"x": 1}})",
       R"({"maxClips":1,"subtitles":{"x":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    EXPECT_EQ(launch_json(request(c.request)), c.launch);
  }
  // 16384 bytes pass, one more leaves --launch out.
  const std::string frame = R"({"maxClips":1,"subtitles":{"t":""}})";
  for (std::size_t size : {16384u, 16385u}) {
    // The frame is the exact output around an empty text, 35 bytes long, so 16349 x's make 16384
    // in all. Any change to the output's fixed keys or spacing must be made in the frame too, or
    // the sizes tested are no longer the boundary.
    std::string pad(size - frame.size(), 'x');
    JobRequest q = request(R"({"sourcePath": "/v", "subtitles": {"t": ")" + pad + R"("}})");
    auto launch = launch_json(q);
    EXPECT_EQ(launch.has_value(), size == 16384u) << size;
    if (launch) {
      EXPECT_EQ(launch->size(), 16384u);
    }
  }
}

// A relative source is joined to the current directory. The value after --source then no longer
// starts with a dash and cannot be read as an option.
TEST(PipelineArgs, PathsAreAbsolute) {
  auto a = pipeline_args(request(R"({"sourcePath": "-v.mp4"})"), "P", std::nullopt);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[1], (fs::current_path() / "-v.mp4").string());
}

}  // namespace
