// What the list reads from the disk beside library.json, with the folders watched: every change
// made behind the program's back shows on the next call, and a project nothing happened to is
// not looked at again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "clips/library_looks.h"
#include "gateway_standin.h"

namespace fs = std::filesystem;
using namespace zentoria::clips;

namespace {

class Looks : public ::testing::Test {
 public:
  void SetUp() override { fs::create_directories(data_ / "projects"); }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path project(const std::string& id) const { return data_ / "projects" / id; }
  fs::path transcript(const std::string& id) const { return project(id) / "media" / "transcript.json"; }
  fs::path clip(const std::string& id, int n) const {
    return project(id) / "clips" / ("clip-0" + std::to_string(n) + ".mp4");
  }

  // A project with its transcript and two finished clips on disk.
  ProjectFiles made(const std::string& id) {
    write(transcript(id), std::string(80, 't'));
    ProjectFiles files{id, {}, (project(id) / "clips").string()};
    for (int n : {1, 2}) {
      write(clip(id, n), "video");
      files.outputs.emplace_back(n, clip(id, n).string());
    }
    return files;
  }

  // `version` 0: a set not known to be the same as the last one's.
  std::vector<std::string> pieces(ProjectLooks& looks, const std::vector<ProjectFiles>& projects,
                                  std::uint64_t version = 0) {
    std::vector<std::string> out;
    looks.pieces(projects, version, out);
    return out;
  }

  zentoria::test::TempDir tmp_;
  fs::path root_ = tmp_.path();
  fs::path data_ = root_ / "data";
};

TEST_F(Looks, EveryChangeBehindTheProgramsBackShows) {
  struct Case {
    const char* name;
    std::function<void(Looks&)> change;
    const char* piece;  // what project "p" shows after it
    const char* other = "true";  // and project "q"
  };
  const Case cases[] = {
      {"nothing", [](Looks&) {}, "true"},
      {"clip file deleted", [](Looks& t) { fs::remove(t.clip("p", 2)); }, "true,\"missingClips\":[2]"},
      {"clip file replaced by a folder",
       [](Looks& t) {
         fs::remove(t.clip("p", 1));
         fs::create_directory(t.clip("p", 1));
       },
       "true,\"missingClips\":[1]"},
      {"clip folder renamed away", [](Looks& t) { fs::rename(t.project("p") / "clips", t.project("p") / "old"); },
       "true,\"missingClips\":[1,2]"},
      {"transcript removed", [](Looks& t) { fs::remove(t.transcript("p")); }, "false"},
      {"transcript cut short in place", [](Looks& t) { fs::resize_file(t.transcript("p"), 10); }, "false"},
      {"media folder removed", [](Looks& t) { fs::remove_all(t.project("p") / "media"); }, "false"},
      {"project folder removed", [](Looks& t) { fs::remove_all(t.project("p")); }, "false,\"missingClips\":[1,2]"},
      {"projects folder replaced by another",
       [](Looks& t) {
         fs::rename(t.data_ / "projects", t.data_ / "projects.old");
         fs::create_directories(t.project("p") / "clips");
         write(t.clip("p", 1), "video");
       },
       "false,\"missingClips\":[2]", "false,\"missingClips\":[1,2]"},
      {"clip file made a link",
       [](Looks& t) {
         write(t.root_ / "elsewhere.mp4", "video");
         fs::remove(t.clip("p", 1));
         fs::create_symlink(t.root_ / "elsewhere.mp4", t.clip("p", 1));
       },
       "true"},
  };
  // Also with the set named by a version, whose repeated answers skip the projects altogether.
  for (std::uint64_t version : {0, 7})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " version " + std::to_string(version));
      fs::remove_all(data_);
      fs::create_directories(data_ / "projects");
      ProjectLooks looks(data_);
      const std::vector<ProjectFiles> projects = {made("p"), made("q")};
      EXPECT_EQ(pieces(looks, projects, version), (std::vector<std::string>{"true", "true"}));
      EXPECT_EQ(pieces(looks, projects, version), (std::vector<std::string>{"true", "true"}));
      EXPECT_EQ(looks.last_looked(), 0u);  // watched: nothing to look at again
      c.change(*this);
      EXPECT_EQ(pieces(looks, projects, version), (std::vector<std::string>{c.piece, c.other}));
    }
}

TEST_F(Looks, ComingBackShowsAsWellAsGoing) {
  ProjectLooks looks(data_);
  ProjectFiles p{"p", {{1, clip("p", 1).string()}}, (project("p") / "clips").string()};
  EXPECT_EQ(pieces(looks, {p}), std::vector<std::string>{"false,\"missingClips\":[1]"});
  // The folders come one by one, each inside one not there at the first look.
  write(clip("p", 1), "video");
  EXPECT_EQ(pieces(looks, {p}), std::vector<std::string>{"false"});
  write(transcript("p") += ".tmp", std::string(70, 't'));
  fs::rename(transcript("p") += ".tmp", transcript("p"));
  EXPECT_EQ(pieces(looks, {p}), std::vector<std::string>{"true"});
  EXPECT_EQ(pieces(looks, {p}), std::vector<std::string>{"true"});
  EXPECT_EQ(looks.last_looked(), 0u);
}

TEST_F(Looks, OnlyTheProjectThatChangedIsLookedAtAgain) {
  ProjectLooks looks(data_);
  std::vector<ProjectFiles> projects;
  for (int i = 0; i < 20; ++i) projects.push_back(made("p" + std::to_string(i)));
  pieces(looks, projects);
  EXPECT_EQ(looks.last_looked(), 20u);
  // Files of the project folder that the list does not read change nothing.
  write(project("p3") / "media" / "audio.wav", "sound");
  write(project("p3") / "work.tmp", "x");
  pieces(looks, projects);
  EXPECT_EQ(looks.last_looked(), 0u);
  fs::remove(clip("p7", 1));
  const auto after = pieces(looks, projects);
  EXPECT_EQ(looks.last_looked(), 1u);
  EXPECT_EQ(after[7], "true,\"missingClips\":[1]");
  // Another set of clips for a project is looked at anew.
  projects[4].outputs.emplace_back(3, (project("p4") / "clips" / "clip-03.mp4").string());
  EXPECT_EQ(pieces(looks, projects)[4], "true,\"missingClips\":[3]");
  EXPECT_EQ(looks.last_looked(), 1u);
}

TEST_F(Looks, TheSameIdTwiceKeepsEachItsOwnClips) {
  ProjectLooks looks(data_);
  ProjectFiles first = made("d");
  ProjectFiles second = first;
  second.outputs.emplace_back(3, (project("d") / "clips" / "clip-03.mp4").string());
  const std::vector<ProjectFiles> projects = {first, second};
  std::vector<std::string> out;
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE(call);
    looks.pieces(projects, 7, out);  // one set of projects, named alike each time
    EXPECT_EQ(out, (std::vector<std::string>{"true", "true,\"missingClips\":[3]"}));
  }
}

TEST_F(Looks, WhatCannotBeWatchedIsLookedAtEveryTime) {
  ProjectLooks looks(data_);
  // Clips outside the project's folder, a transcript that is a link, and no usable id.
  write(root_ / "videos" / "a.mp4", "video");
  write(root_ / "t.json", std::string(80, 't'));
  fs::create_directories(project("linked") / "media");
  fs::create_symlink(root_ / "t.json", transcript("linked"));
  // And a clip file in its own folder that is a link: its target can go without the folder changing.
  fs::create_directories(project("held") / "clips");
  write(root_ / "elsewhere.mp4", "video");
  fs::create_symlink(root_ / "elsewhere.mp4", clip("held", 1));
  const std::vector<ProjectFiles> projects = {
      {"held", {{1, clip("held", 1).string()}}, (project("held") / "clips").string()},
      {"outside", {{1, (root_ / "videos" / "a.mp4").string()}}, (root_ / "videos").string()},
      {"linked", {}, ""},
      {"", {{1, (root_ / "videos" / "a.mp4").string()}}, (root_ / "videos").string()},
  };
  EXPECT_EQ(pieces(looks, projects), (std::vector<std::string>{"false", "false", "true", "false"}));
  EXPECT_EQ(pieces(looks, projects), (std::vector<std::string>{"false", "false", "true", "false"}));
  EXPECT_EQ(looks.last_looked(), 4u);
  fs::remove(root_ / "elsewhere.mp4");
  fs::remove(root_ / "videos" / "a.mp4");
  fs::resize_file(root_ / "t.json", 5);
  EXPECT_EQ(pieces(looks, projects), (std::vector<std::string>{"false,\"missingClips\":[1]", "false,\"missingClips\":[1]",
                                                               "false", "false,\"missingClips\":[1]"}));
}

}  // namespace
