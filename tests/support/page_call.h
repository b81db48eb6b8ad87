// Page calls for tests: a CommandCall whose responder records the one answer it gets.
#pragma once

#include "app/dispatch.h"
#include "shell/responder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace zentoria::test {

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

struct PageCall {
  std::shared_ptr<std::promise<Answer>> promise = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future = promise->get_future();
  shell::CommandCall call;

  PageCall(std::string name, nlohmann::json args)
      : call{std::move(name), std::move(args), "main",
             std::make_shared<shell::Responder>(
                 [p = promise](bool ok, nlohmann::json value) {
                   // A pre-serialised answer reads as the page would parse it.
                   if (auto raw = shell::raw_json_text(value)) value = nlohmann::json::parse(*raw, nullptr, false);
                   p->set_value({ok, std::move(value)});
                 })} {}

  bool answered_now() { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Async answers come from a worker; the bound only keeps a broken build from hanging.
  Answer answer() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no answer";
    return future.get();
  }
};

// Dispatches one page call and waits for its answer (async ones come from a worker). The call's
// own responder is dropped first, so a body that lets go of its copy rejects.
inline Answer dispatch_and_wait(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
  PageCall p(name, std::move(args));
  EXPECT_TRUE(app::dispatch_command(p.call));
  p.call.responder.reset();
  return p.answer();
}

// Dispatches a call that must answer inside the dispatch (a sync body or refused arguments);
// a call left unanswered fails the test and reads as a rejection with a null value.
inline Answer dispatch_at_once(const std::string& name, nlohmann::json args) {
  PageCall p(name, std::move(args));
  EXPECT_TRUE(app::dispatch_command(p.call));
  EXPECT_TRUE(p.call.responder->answered()) << name << ": a sync command answers inside the dispatch";
  return p.answered_now() ? p.future.get() : Answer{};
}

}  // namespace zentoria::test
