// The follow-up of one post, on a clock that moves only by the follow-up's own pauses.
#include "publish/post_status.h"

#include "publish_fixture.h"

#include <gtest/gtest.h>

using namespace zentoria;
using nlohmann::json;

namespace {

// Follows one post to its end by reading the service's list of posts again and again, with the
// answers scripted and the pauses recorded instead of slept. Each test builds a record in the
// processing state, hands it to poll_post_status, which updates it in place, then checks the
// pauses, the events and the record. A pause of 4 seconds comes before each reading, the first
// included, and an event goes out only when a reading ends the follow-up.
constexpr const char* kPosts = "/api/desktop/v1/publication/posts";

class PostStatus : public test::PublishFixture {
 protected:
  publish::PublishProgress processing() {
    publish::PublishProgress r;
    r.projectId = "p1";
    r.postId = "post_9";
    r.platform = "youtube";
    r.state = "processing";
    r.ratio = 1;
    return r;
  }
  // `times` repeats the same answer for that many readings.
  test::ScriptedAnswer reading(json post, int times = 1) {
    test::ScriptedAnswer a;
    a.json = json{{"data", json{{"posts", json::array({post})}}}};
    a.times = times;
    return a;
  }
};

}  // namespace

TEST_F(PostStatus, PublishedAtFirstReading) {
  gw->script("GET", kPosts, {reading({{"id", "post_9"}, {"status", "published"}, {"url", "https://youtu.be/x"}})});
  auto r = processing();
  publish::poll_post_status(r, services);
  EXPECT_EQ(recorder->sleep_seconds(), std::vector<std::int64_t>{4});
  auto events = recorder->taken_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["value"]["state"], "published");
  EXPECT_EQ(events[0]["value"]["url"], "https://youtu.be/x");
  EXPECT_EQ(r.url, "https://youtu.be/x");
}

TEST_F(PostStatus, ProcessingThenSentWithReadingsThatFail) {
  test::ScriptedAnswer down;
  down.status = 500;
  // A 500 and a post without a status both leave the follow-up running, so the fourth reading is
  // the one that ends it.
  gw->script("GET", kPosts,
             {reading({{"id", "post_9"}, {"status", "processing"}, {"url", "https://youtu.be/early"}}), down,
              reading({{"id", "post_9"}}), reading({{"id", "post_9"}, {"status", "sent"}, {"error", "en attente"}})});
  auto r = processing();
  publish::poll_post_status(r, services);
  EXPECT_EQ(recorder->sleep_seconds(), (std::vector<std::int64_t>{4, 4, 4, 4}));
  auto events = recorder->taken_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["value"]["state"], "sent");
  // Each good reading replaces url and error, present or not.
  EXPECT_FALSE(r.url);
  EXPECT_EQ(r.error, "en attente");
}

TEST_F(PostStatus, AlwaysProcessingStopsAtTheLimit) {
  // 200 answers are more than the follow-up will read, so its own limit stops it and not the end
  // of the script.
  gw->script("GET", kPosts, {reading({{"id", "post_9"}, {"status", "processing"}}, 200)});
  auto r = processing();
  publish::poll_post_status(r, services);
  // 75 pauses of 4 seconds make 300 seconds, five minutes. Past that the record stays in
  // processing and no event is sent.
  EXPECT_EQ(recorder->sleep_seconds().size(), 75u);
  EXPECT_TRUE(recorder->taken_events().empty());
  EXPECT_EQ(r.state, "processing");
  EXPECT_EQ(gw->requests(kPosts).size(), 75u);
}
