// file_preview against the real ffmpeg tools on generated media, and against stand-in tool
// scripts for the failures the real ones cannot be made to show.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "app/dispatch.h"
#include "base/child.h"
#include "base/json_file.h"
#include "clips/clip_commands.h"
#include "clips/file_preview.h"
#include "page_call.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;
using namespace std::chrono_literals;

namespace {

// Stand-ins that never end are stopped sooner than the command's own 20 s.
constexpr auto kShortDeadline = 1s;

// The length macro counts the closing NUL that libsodium writes, and pop_back drops it. Three
// bytes need 5 characters of room and leave a text of 4.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Decoded bytes are fewer than the characters they came from, so the text's size is room enough
// until `len` trims it. With no end pointer given, libsodium also refuses text it could not read
// to the end. Bad input gives a marker that matches no expected content.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "<bad base64>";
  out.resize(len);
  return out;
}

// A file that cannot be opened gives an empty list, so a tool that did not run shows up as a
// failed comparison.
std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One folder for the suite, the registered state (tools from the search path) and the bodies.
class FilePreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/clips-preview-XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array. The canonical
    // form matters where /tmp is a link: a relative name made absolute from the working directory
    // must equal the path a test builds from dir_.
    dir_ = fs::canonical(mkdtemp(tmpl));
    auto state = std::make_shared<core::AppState>();
    state->paths.data_dir = dir_ / "data";
    core::register_state(state);
    ASSERT_EQ(core::state(), state);
    core::CommandBodies bodies;
    // The bodies have to be installed before the first preview(), which reaches file_preview by
    // its command name.
    clips::add_clip_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Generates a file with the real ffmpeg from a lavfi source.
  static fs::path media(const std::string& name, const std::vector<std::string>& lavfi) {
    // Each source becomes its own "-f lavfi -i" group, and ffmpeg picks the container from the
    // extension of `name`. An existing file is overwritten, so several tests may ask for the same
    // one. A failed run is only reported: the path comes back all the same.
    const fs::path out = dir_ / name;
    base::SpawnOptions o;
    o.program = "ffmpeg";
    o.args = {"-v", "error", "-nostdin"};
    for (const auto& source : lavfi) o.args.insert(o.args.end(), {"-f", "lavfi", "-i", source});
    o.args.insert(o.args.end(), {"-y", out.string()});
    auto run = base::run_with_timeout(o, 120s);
    EXPECT_TRUE(run && run->status.success()) << "cannot generate " << name;
    return out;
  }
  // One small frame per second keeps 200 seconds cheap to encode, while the length gives a round
  // seek position of 20 s. The space in the name has to survive both the tool's arguments and the
  // title.
  static fs::path video200() { return media("clip 200.mp4", {"testsrc=duration=200:size=320x180:rate=1"}); }

  // A folder with stand-in ffprobe and ffmpeg scripts; each records its arguments and stdin
  // beside itself before running its body.
  static core::AppPaths stand_ins(const std::string& probe_body, const std::string& grab_body) {
    // A new folder for each call (tools-1, tools-2, ...) keeps the records of one case from being
    // read as those of the next.
    const fs::path tools = dir_ / ("tools-" + std::to_string(++tool_sets_));
    fs::create_directories(tools);
    for (auto [name, body] : {std::pair{"ffprobe", probe_body}, std::pair{"ffmpeg", grab_body}}) {
      // In the script $0 is its own path, so the records land beside it as ffprobe.args or
      // ffmpeg.args. printf repeats its format, which puts each argument on a line of its own.
      // readlink names whatever the tool was given as stdin.
      std::ofstream(tools / name) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                                     "readlink /proc/$$/fd/0 > \"$0.stdin\"\n"
                                  << body << "\n";
      // The stream above is a temporary, closed at the end of its statement. That order counts:
      // Linux refuses to execute a file still open for writing.
      fs::permissions(tools / name, fs::perms::owner_all);
    }
    core::AppPaths paths;
    paths.ffmpeg_dir = tools;
    return paths;
  }
  // The stream closes at the end of the statement, so the text is on disk before the path is
  // returned.
  static fs::path plain_file(const std::string& name, const std::string& text = "not a video") {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  static test::Answer preview(const std::string& path) { return test::dispatch_and_wait("file_preview", {{"path", path}}); }

  static inline fs::path dir_;
  static inline int tool_sets_ = 0;
};

}  // namespace

TEST_F(FilePreview, RealVideoAnswersFrameDurationAndTitle) {
  const fs::path video = video200();
  const test::Answer a = preview(video.string());
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["ok"], true);
  EXPECT_EQ(a.value["durationSec"], 200);
  EXPECT_EQ(a.value["title"], "clip 200");

  const std::string prefix = "data:image/jpeg;base64,";
  const std::string image = a.value.value("image", "");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. The message shows 40 characters instead of a whole image.
  ASSERT_EQ(image.rfind(prefix, 0), 0u) << image.substr(0, 40);
  const fs::path frame = dir_ / "frame.jpg";
  base::write_file(frame, unbase64(image.substr(prefix.size())));
  base::SpawnOptions probe;
  probe.program = "ffprobe";
  // The answer carries no size, so the decoded frame is measured by ffprobe. With p=0 the section
  // name is left out, and the one stream prints as codec, width, height. Both sides grow by 1.5:
  // 320 to 480 and 180 to 270.
  probe.args = {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", frame.string()};
  auto run = base::run_with_timeout(probe, 60s);
  ASSERT_TRUE(run && run->status.success());
  // 320x180 fitted into 480x480 keeps its shape.
  EXPECT_EQ(run->out, "mjpeg,480,270\n");
}

TEST_F(FilePreview, RealToolsOnFilesThatAreNotVideos) {
  const fs::path audio = media("voice.m4a", {"sine=duration=3"});
  const test::Answer sound = preview(audio.string());
  ASSERT_TRUE(sound.ok) << sound.value;
  EXPECT_EQ(sound.value["ok"], true);
  // No picture is not an error as long as the duration is known: the member is null and the answer
  // stays ok.
  EXPECT_TRUE(sound.value["image"].is_null()) << sound.value;
  // The audio encoder works in whole frames, so the stored length can differ slightly from 3
  // seconds.
  EXPECT_NEAR(sound.value.value("durationSec", 0.0), 3.0, 0.1);
  EXPECT_EQ(sound.value["title"], "voice");

  const test::Answer text = preview(plain_file("notes.mp4").string());
  ASSERT_TRUE(text.ok);
  // Here neither a duration nor a frame can be had, and only then is the whole preview an error.
  EXPECT_EQ(text.value, clips::preview_error("preview_failed"));
}

TEST_F(FilePreview, SourceMustBeAnExistingRegularFile) {
  fs::create_directories(dir_ / "folder.mp4");
  // The first argument is the target. gone.mp4 is not created, so this link leads nowhere.
  fs::create_symlink(dir_ / "gone.mp4", dir_ / "dangling.mp4");
  fs::create_symlink(plain_file("target.txt"), dir_ / "link.mp4");
  struct Case {
    std::string path;
    json answer;
  };
  const json missing = {{"ok", false}, {"code", "source_missing"}};
  const Case cases[] = {
      {(dir_ / "folder.mp4").string(), missing},
      {(dir_ / "gone.mp4").string(), missing},
      {(dir_ / "dangling.mp4").string(), missing},
      {"", missing},
      // The NUL cuts the name for the system: the part before it names a real file.
      {(dir_ / "target.txt").string() + std::string(1, '\0') + "x", missing},
      // A link to a file is followed; the text behind it is no video.
      {(dir_ / "link.mp4").string(), {{"ok", false}, {"code", "preview_failed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const test::Answer a = preview(c.path);
    // A bad source is still a successful command: the failure is told inside the value. Only a
    // malformed argument, as in PathArgumentIsRequiredText, fails the command itself.
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.answer);
  }
}

TEST_F(FilePreview, PathArgumentIsRequiredText) {
  for (const json& args : {json::object(), json{{"path", 5}}, json{{"path", nullptr}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_FALSE(test::dispatch_at_once("file_preview", args).ok);
  }
}

TEST_F(FilePreview, ToolsGetTheirArgumentsWithAnAbsolutePath) {
  // 101 bytes is just enough to count as a frame; the failure table below shows 100 being refused.
  // The bytes are zeros, so the content is evidently not inspected.
  const core::AppPaths paths = stand_ins("echo 200", "head -c 101 /dev/zero");
  // A name with a leading dash would be read as an option if it were passed on as given. Made
  // absolute, it begins with a slash.
  plain_file("-i.mp4");
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  const json a = clips::file_preview(paths, "-i.mp4", kShortDeadline);
  EXPECT_EQ(a, (json{{"ok", true},
                     {"image", "data:image/jpeg;base64," + base64(std::string(101, '\0'))},
                     {"durationSec", 200},
                     {"title", "-i"}}));

  const std::string input = (dir_ / "-i.mp4").string();
  const fs::path tools = *paths.ffmpeg_dir;
  EXPECT_EQ(lines(tools / "ffprobe.args"),
            (std::vector<std::string>{"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", input}));
  // Seeking is set before -i, so ffmpeg jumps in the input instead of decoding up to the position;
  // 20.000 is a tenth of the 200 s that the probe printed. The scale filter fits the picture into
  // the box and keeps both sides even.
  EXPECT_EQ(lines(tools / "ffmpeg.args"),
            (std::vector<std::string>{"-v", "error", "-nostdin", "-ss", "20.000", "-i", input, "-frames:v", "1", "-vf",
                                      "scale=480:480:force_original_aspect_ratio=decrease:force_divisible_by=2",
                                      "-q:v", "5", "-f", "image2pipe", "-c:v", "mjpeg", "-"}));
  // Both tools must get an empty stdin, so that neither can wait for input or eat that of the
  // parent.
  for (const char* tool : {"ffprobe.stdin", "ffmpeg.stdin"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(lines(tools / tool), std::vector<std::string>{"/dev/null"});
  }
}

// The two tools fail independently: a lost duration only moves the seek to the start, a lost frame
// only empties the image. An error needs both to fail.
TEST_F(FilePreview, ToolFailuresLeaveTheirMemberNull) {
  const std::string frame = "data:image/jpeg;base64," + base64(std::string(101, '\0'));
  const std::string grab_ok = "head -c 101 /dev/zero";
  const json failed = clips::preview_error("preview_failed");
  struct Case {
    const char* name;
    std::string probe, grab;
    json answer;  // without the title
    // The position ffmpeg must be given, which shows what was made of the probe's output.
    const char* seek;
  };
  const Case cases[] = {
      {"no number", "echo N/A", grab_ok, {{"ok", true}, {"image", frame}, {"durationSec", nullptr}}, "0.000"},
      {"spaces around", "printf ' \\t12.5\\r\\n'", "head -c 100 /dev/zero",
       {{"ok", true}, {"image", nullptr}, {"durationSec", 12.5}}, "1.250"},
      {"zero", "echo 0", grab_ok, {{"ok", true}, {"image", frame}, {"durationSec", nullptr}}, "0.000"},
      {"negative", "echo -3", grab_ok, {{"ok", true}, {"image", frame}, {"durationSec", nullptr}}, "0.000"},
      {"infinite", "echo inf", grab_ok, {{"ok", true}, {"image", frame}, {"durationSec", nullptr}}, "0.000"},
      {"status 1 after a duration", "echo 200; exit 1", grab_ok,
       {{"ok", true}, {"image", frame}, {"durationSec", nullptr}}, "0.000"},
      {"ffprobe never ends", "exec sleep 1000", grab_ok, {{"ok", true}, {"image", frame}, {"durationSec", nullptr}},
       "0.000"},
      {"ffmpeg never ends", "echo 200", "exec sleep 1000", {{"ok", true}, {"image", nullptr}, {"durationSec", 200}},
       "20.000"},
      {"frame then status 1", "echo 200", grab_ok + "; exit 1",
       {{"ok", true}, {"image", nullptr}, {"durationSec", 200}}, "20.000"},
      {"output past the cap", "echo 200", "head -c 8388609 /dev/zero",
       {{"ok", true}, {"image", nullptr}, {"durationSec", 200}}, "20.000"},
      {"both fail", "echo N/A", "head -c 100 /dev/zero", failed, "0.000"},
      {"both fail without output", "exit 1", "exec sleep 1000", failed, "0.000"},
  };
  // One file serves all cases, since the scripts do not read it; it only has to exist and give the
  // title.
  const fs::path video = plain_file("stand-in.mp4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::AppPaths paths = stand_ins(c.probe, c.grab);
    json expected = c.answer;
    // The title comes from the path and not from the tools, so each successful answer has it and
    // an error has none.
    if (expected["ok"] == true) expected["title"] = "stand-in";
    EXPECT_EQ(clips::file_preview(paths, video.string(), kShortDeadline), expected);
    // Reading this record also proves that ffmpeg was started in each case, even after the probe
    // had failed or was stopped.
    const auto args = lines(*paths.ffmpeg_dir / "ffmpeg.args");
    ASSERT_GT(args.size(), 4u);
    // The arguments begin with -v, error, -nostdin, -ss, so index 4 is the position.
    EXPECT_EQ(args[4], c.seek);
  }
}

TEST_F(FilePreview, ToolsThatCannotStart) {
  // A real video, which the installed tools could preview: an error below therefore shows that
  // they were not used.
  const fs::path video = video200();
  // Present in the shipped folder but not runnable: no fallback to the search path.
  core::AppPaths broken = stand_ins("echo 200", "head -c 101 /dev/zero");
  // Without an execute bit the start itself fails, although the file is there and would be chosen
  // by its path.
  for (const char* tool : {"ffprobe", "ffmpeg"}) fs::permissions(*broken.ffmpeg_dir / tool, fs::perms::owner_read);
  EXPECT_EQ(clips::file_preview(broken, video.string(), kShortDeadline), clips::preview_error("preview_failed"));

  // No shipped folder and nothing on the search path.
  fs::create_directories(dir_ / "empty-bin");
  // Copied into a string, because the pointer from getenv may not survive the setenv that follows.
  // The value is put back at the end for the tests that run the real tools.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ASSERT_EQ(::setenv("PATH", (dir_ / "empty-bin").c_str(), 1), 0);
  EXPECT_EQ(clips::file_preview(core::AppPaths{}, video.string(), kShortDeadline),
            clips::preview_error("preview_failed"));
  ::setenv("PATH", saved.c_str(), 1);
}

TEST_F(FilePreview, ToolPathPrefersTheShippedFolder) {
  const fs::path tools = dir_ / "shipped";
  fs::create_directories(tools / "ffmpeg");  // a folder is no tool
  // An empty file without an execute bit is enough to be chosen: the choice looks for a regular
  // file and does not check that it runs.
  std::ofstream(tools / "ffprobe") << "";
  struct Case {
    std::optional<fs::path> ffmpeg_dir;
    const char* tool;
    std::string expected;
  };
  // A hit gives the full path; otherwise the bare name is returned, which leaves the search path
  // to find the tool. Each tool is decided by itself, so one folder can supply ffprobe and not
  // ffmpeg.
  const Case cases[] = {
      {tools, "ffprobe", (tools / "ffprobe").string()},
      {tools, "ffmpeg", "ffmpeg"},
      {dir_ / "no-such-folder", "ffprobe", "ffprobe"},
      {std::nullopt, "ffprobe", "ffprobe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " in " + (c.ffmpeg_dir ? c.ffmpeg_dir->string() : "<none>"));
    core::AppPaths paths;
    paths.ffmpeg_dir = c.ffmpeg_dir;
    EXPECT_EQ(clips::tool_path(paths, c.tool), c.expected);
  }
}

TEST(FilePreviewRules, DurationLine) {
  struct Case {
    const char* output;
    std::optional<double> duration;
    const char* seek;
  };
  // Apart from white space around it, the whole text has to be one finite decimal number above
  // zero. Hence "12 13" and "0x10" are refused, and so is 1e999, which is too large for a double.
  // The seek is a tenth with three decimals: 3.5 gives 0.350, while 0.0004 gives 0.00004 and is
  // printed as 0.000.
  const Case cases[] = {
      {"200.000000\n", 200.0, "20.000"},
      {"3.5", 3.5, "0.350"},
      {"+7", 7.0, "0.700"},
      {"0.0004", 0.0004, "0.000"},
      {"1e3", 1000.0, "100.000"},
      {"N/A\n", std::nullopt, "0.000"},
      {"", std::nullopt, "0.000"},
      {"0", std::nullopt, "0.000"},
      {"-0.5", std::nullopt, "0.000"},
      {"+-1", std::nullopt, "0.000"},
      {"nan", std::nullopt, "0.000"},
      {"-inf", std::nullopt, "0.000"},
      {"1e999", std::nullopt, "0.000"},
      {"12 13", std::nullopt, "0.000"},
      {"12\xff", std::nullopt, "0.000"},
      {"0x10", std::nullopt, "0.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // An unknown duration is passed on as it is and seeks to the start.
    const auto d = clips::parse_duration(c.output);
    EXPECT_EQ(d, c.duration);
    EXPECT_EQ(clips::seek_position(d), c.seek);
  }
}

TEST(FilePreviewRules, TitleIsTheNameWithoutItsExtension) {
  const std::string long_name(400, 'a');
  std::string accented;
  // Each of these letters takes two bytes. The limit is 300 characters and not bytes, so the
  // expected cut is at byte 600.
  for (int i = 0; i < 310; ++i) accented += "\xc3\xa9";
  struct Case {
    std::string path;
    std::optional<std::string> title;
  };
  // Only the last extension goes, and a leading dot begins a name instead of an extension. A name
  // that is not valid UTF-8 has no title, as JSON text could not carry it.
  const Case cases[] = {
      {"/videos/My clip.final.mp4", "My clip.final"},
      {"/videos/.hidden", ".hidden"},
      {"/videos/.hidden.mp4", ".hidden"},
      {"/videos/noext", "noext"},
      {"/videos/trailing.", "trailing"},
      {"relative/clip.MOV", "clip"},
      {"/videos/" + long_name + ".mp4", long_name.substr(0, 300)},
      {"/videos/" + accented, accented.substr(0, 600)},
      {"/videos/bad\xff.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(clips::preview_title(c.path), c.title);
  }
}
