// host/serve: the workspace's requests on a live session of the ring example: keyframes
// added, moved and removed with undo and saving, the mask's vertices moved in the viewer,
// the viewer's resolution and quality, and the frames kept for playback.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/serve/frame_cache.h"
#include "host/serve/serve_app.h"
#include "tests/serve_fixture.h"

namespace tavro {
namespace {

using host::serve::FrameCache;
using host::serve::FrameLook;
using host::serve::HttpRequest;
using host::serve::HttpResponse;
using host::serve::RgbaImage;
using json = nlohmann::json;

// The same number goes into the guard's options and into the host header that Get and Post send,
// so the two agree. One host in the route test spells 8124 out and has to follow a change made
// here.
constexpr int kPort = 8124;
using test::kToken;

// Every byte is 7, since the cache test looks at sizes and presence, not at pixels. The cast comes
// first so that the whole product is computed in size_t; 10 x 10 gives 400 bytes.
std::shared_ptr<const RgbaImage> Image(int width, int height) {
  auto image = std::make_shared<RgbaImage>();
  image->width = width;
  image->height = height;
  image->rgba.assign(static_cast<size_t>(width) * height * 4, 7);
  return image;
}

TEST(FrameCacheTest, KeepsFramesOfTheCurrentVersionWithinItsLimit) {
  // The looks differ in their first field alone, which is enough to keep their frames apart.
  const FrameLook full{1, true}, half{2, true};
  FrameCache cache(3 * 400);  // three frames of 10 x 10
  // Version 5 is now the current one, so the put for version 4 is refused even though the cache is
  // empty.
  cache.Invalidate(5);
  EXPECT_FALSE(cache.Put(4, 0, full, Image(10, 10), true)) << "a frame of an older version";
  // The gap at frame 5 makes Ready return two ranges, both ends included. Three images of 400
  // bytes also fill the limit of 1200 exactly, which the refused put of frame 7 relies on.
  for (int f : {3, 4, 6}) EXPECT_TRUE(cache.Put(5, f, full, Image(10, 10), false));
  EXPECT_EQ(cache.Ready(full), (std::vector<std::pair<int64_t, int64_t>>{{3, 4}, {6, 6}}));
  EXPECT_TRUE(cache.Ready(half).empty()) << "another look has its own frames";
  EXPECT_FALSE(cache.Get(5, 3, half));
  // Without room: refused and marked full. With: the frame used least recently goes.
  EXPECT_FALSE(cache.Put(5, 7, full, Image(10, 10), false));
  EXPECT_TRUE(cache.Full());
  // This read counts as a use of frame 3. Frame 4 is then the least recently used and makes way
  // for frame 7, leaving 3, 6 and 7; without the read, frame 3 would be the one to go.
  ASSERT_TRUE(cache.Get(5, 3, full));
  EXPECT_TRUE(cache.Put(5, 7, full, Image(10, 10), true));
  EXPECT_EQ(cache.Ready(full), (std::vector<std::pair<int64_t, int64_t>>{{3, 3}, {6, 7}}));
  EXPECT_EQ(cache.Bytes(), 1200u);
  // The image takes 20 x 20 x 4 = 1600 bytes against a limit of 1200, so permission to evict does
  // not help.
  EXPECT_FALSE(cache.Put(5, 8, full, Image(20, 20), true)) << "larger than the whole cache";
  // A change: nothing kept is handed out, of either version.
  cache.Invalidate(6);
  EXPECT_FALSE(cache.Get(5, 3, full));
  EXPECT_FALSE(cache.Get(6, 3, full));
  EXPECT_EQ(cache.Bytes(), 0u);
  EXPECT_FALSE(cache.Full());
}

// Requests are handed straight to app_->Handle, without a socket. SetUp only copies the project;
// each test calls Open itself, so it can still edit the file on disk before it is loaded. The
// request helpers use app_ and therefore need Open first.
class WorkspaceTest : public test::ServeFixture {
 protected:
  void SetUp() override { CopyRing("workspace"); }
  void Open() {
    host::serve::GuardOptions guard = test::ServeGuard(kPort);
    // Set high enough that a test's rapid requests are not held back; the playback test alone may
    // poll the cache 600 times.
    guard.rate = 1e6;
    guard.burst = 1e6;
    OpenApp(guard);
  }

  HttpResponse Get(const std::string& path, std::multimap<std::string, std::string> query = {}) {
    HttpRequest r;
    r.method = "GET";
    r.path = path;
    r.query = std::move(query);
    // The host and the token cookie are what the guard asks for; the route test shows a request
    // without the cookie, or with a foreign host, answered with 403.
    r.headers.emplace("host", "127.0.0.1:" + std::to_string(kPort));
    r.headers.emplace("cookie", std::string("tavro_token=") + kToken);
    return app_->Handle(r);
  }
  HttpResponse Post(const std::string& path, const json& body) {
    HttpRequest r;
    r.method = "POST";
    r.path = path;
    r.body = body.dump();
    r.headers.emplace("host", "127.0.0.1:" + std::to_string(kPort));
    r.headers.emplace("cookie", std::string("tavro_token=") + kToken);
    return app_->Handle(r);
  }
  json State() { return json::parse(Get("/api/state").body); }
  // Looks a parameter up by its shown name, so tests need not fix its index. The result is a copy,
  // because callers pass a temporary State(); an unknown name throws and fails the test.
  static json Param(const json& state, const std::string& ui_name) {
    for (const json& p : state["params"])
      if (p["ui_name"] == ui_name) return p;
    throw std::runtime_error("no parameter " + ui_name);
  }
  // Saves through the server and reads the file back, so a test sees what was really written.
  // Saving also resets what the dirty flag is measured against. EXPECT is used because ASSERT
  // cannot return from a function that yields a value.
  json Saved() {
    EXPECT_EQ(Post("/api/save", json::object()).status, 200);
    std::ifstream in(project_);
    return json::parse(in);
  }
};

TEST_F(WorkspaceTest, TheNewRoutesAreGuardedAndTakeTheirMethodOnly) {
  Open();
  const json before = State();
  const std::string own = "127.0.0.1:" + std::to_string(kPort);
  const std::string cookie = std::string("tavro_token=") + kToken;
  struct Case {
    const char* method;
    const char* path;
    std::multimap<std::string, std::string> headers;
    int status;
  };
  std::vector<Case> cases;
  // Each route is tried three ways with its proper method: no token, a foreign host with a good
  // token, and a foreign origin with a good host and token.
  for (const auto& [method, path] :
       {std::pair{"GET", "/api/cache"}, std::pair{"POST", "/api/keyframes"},
        std::pair{"POST", "/api/mask"}}) {
    cases.push_back({method, path, {{"host", own}}, 403});  // no token
    cases.push_back({method, path, {{"host", "evil.example:8124"}, {"cookie", cookie}}, 403});
    cases.push_back({method,
                     path,
                     {{"host", own}, {"cookie", cookie}, {"origin", "http://evil.example"}},
                     403});
  }
  // Here host and token are right, so the refusal can come from the method alone: 405, not 403.
  for (const auto& [method, path] :
       {std::pair{"GET", "/api/keyframes"}, std::pair{"GET", "/api/mask"},
        std::pair{"POST", "/api/cache"}})
    cases.push_back({method, path, {{"host", own}, {"cookie", cookie}}, 405});
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.path = c.path;
    // The body has the form of a keyframe edit, so that an edit let through by mistake can show up
    // in the comparison of states at the end.
    r.body = json{{"index", 13}, {"action", "animate"}, {"frame", 0}}.dump();
    r.headers = c.headers;
    EXPECT_EQ(app_->Handle(r).status, c.status) << c.method << " " << c.path;
  }
  EXPECT_EQ(State(), before);
}

TEST_F(WorkspaceTest, KeyframesAreMadeMovedAndRemovedInTheProjectsFormWithUndo) {
  Open();
  const int reps = Param(State(), "Repetitions")["index"];
  // The lambda returns by value, so the keys outlive the temporary state they are taken from.
  const auto keys = [&] { return Param(State(), "Repetitions")["keys"]; };
  // The field "to" is always sent, as 0 when the action is not a move.
  const auto edit = [&](const std::string& action, double frame, double to = 0) {
    return Post("/api/keyframes",
                {{"index", reps}, {"action", action}, {"frame", frame}, {"to", to}});
  };
  EXPECT_EQ(keys(), json::array());
  EXPECT_TRUE(Param(State(), "Repetitions")["animatable"]);
  // The stopwatch on at frame 10, then a value changed at frame 30 makes a second keyframe.
  ASSERT_EQ(edit("animate", 10).status, 200);
  EXPECT_EQ(keys(), json::array({10}));
  ASSERT_EQ(Post("/api/set", {{"index", reps}, {"value", 30}, {"frame", 30}}).status, 200);
  EXPECT_EQ(keys(), json::array({10, 30}));
  ASSERT_EQ(edit("move", 30, 40).status, 200);
  EXPECT_EQ(keys(), json::array({10, 40}));
  // Switching animation on took the still value, 16, into the keyframe at frame 10; the move
  // carried the value 30 along from frame 30 to 40.
  const json saved = Saved()["effect"]["params"]["Repetitions"];
  EXPECT_EQ(saved, json::parse(R"({"keyframes": [{"frame": 10, "value": 16},
                                                 {"frame": 40, "value": 30}]})"));
  // A value set at a keyframe's frame replaces that keyframe's value; between keyframes the
  // value is interpolated.
  ASSERT_EQ(Post("/api/set", {{"index", reps}, {"value", 20}, {"frame", 10}}).status, 200);
  EXPECT_EQ(Param(State(), "Repetitions")["keys"], json::array({10, 40}));
  // This set adds a keyframe at frame 25. It is undone at once, so it leaves no step behind for
  // the undo sequence below.
  ASSERT_EQ(Post("/api/set", {{"index", reps}, {"value", 20}, {"frame", 25}}).status, 200);
  ASSERT_EQ(Post("/api/undo", json::object()).status, 200);
  EXPECT_EQ(keys(), json::array({10, 40}));
  ASSERT_EQ(edit("delete", 10).status, 200);
  EXPECT_EQ(keys(), json::array({40}));
  // The stopwatch off keeps the value at the playhead.
  ASSERT_EQ(edit("still", 0).status, 200);
  EXPECT_EQ(keys(), json::array());
  // The one keyframe left, at frame 40 with value 30, also determines the value at frame 0.
  EXPECT_EQ(Param(State(), "Repetitions")["value"], 30);
  // Each edit is one undo step.
  for (const json& expected : {json::array({40}), json::array({10, 40}), json::array({10, 40}),
                               json::array({10, 30}), json::array({10}), json::array()}) {
    // The undos take back, in turn: still, delete, the value set at frame 10, the move, the set at
    // frame 30, and animate. The pair 10, 40 appears twice because setting a value at an existing
    // keyframe leaves the frames as they are.
    ASSERT_EQ(Post("/api/undo", json::object()).status, 200);
    EXPECT_EQ(keys(), expected);
  }
  ASSERT_EQ(Post("/api/redo", json::object()).status, 200);
  EXPECT_EQ(keys(), json::array({10}));
}

TEST_F(WorkspaceTest, KeyframeEditsThatCannotBeAreRefusedAndChangeNothing) {
  Open();
  const int phase = Param(State(), "Phase")["index"];
  const int offset = Param(State(), "Offset")["index"];
  // The refused cases below depend on these keyframes: 0 is already animated, 59 is already taken
  // as a target, and 5 has nothing to delete.
  EXPECT_EQ(Param(State(), "Phase")["keys"], json::array({0, 59}));
  EXPECT_FALSE(Param(State(), "Offset")["animatable"]);
  struct Case {
    json body;
    int status;
  };
  // In order: a parameter that cannot be animated, one already animated, a move onto another
  // keyframe, a move past the last frame (59), a move without a target, no keyframe at the frame,
  // a negative frame, an unknown action, an index out of range and an index that is not whole.
  const Case cases[] = {
      {{{"index", offset}, {"action", "animate"}, {"frame", 0}}, 400},
      {{{"index", phase}, {"action", "animate"}, {"frame", 0}}, 400},
      {{{"index", phase}, {"action", "move"}, {"frame", 0}, {"to", 59}}, 400},
      {{{"index", phase}, {"action", "move"}, {"frame", 0}, {"to", 60}}, 400},
      {{{"index", phase}, {"action", "move"}, {"frame", 0}}, 400},
      {{{"index", phase}, {"action", "delete"}, {"frame", 5}}, 400},
      {{{"index", phase}, {"action", "still"}, {"frame", -1}}, 400},
      {{{"index", phase}, {"action", "twirl"}, {"frame", 0}}, 400},
      {{{"index", 9999}, {"action", "delete"}, {"frame", 0}}, 400},
      {{{"index", 1.5}, {"action", "delete"}, {"frame", 0}}, 400},
  };
  const json before = State();
  for (const Case& c : cases) {
    const HttpResponse r = Post("/api/keyframes", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(json::parse(r.body).contains("error")) << c.body;
  }
  // Compares the whole state, so a refused edit may not leave even a dirty flag behind.
  EXPECT_EQ(State(), before);
  // A curve is keyframed as its flat data, and off again gives the curve back.
  const int size = Param(State(), "Size (TP)")["index"];
  ASSERT_EQ(Post("/api/keyframes", {{"index", size}, {"action", "animate"}, {"frame", 20}}).status,
            200);
  EXPECT_EQ(Param(State(), "Size (TP)")["keys"], json::array({20}));
  ASSERT_EQ(Post("/api/keyframes", {{"index", size}, {"action", "still"}, {"frame", 20}}).status,
            200);
  // The earlier snapshot is still a fair reference, since the refused edits changed nothing.
  EXPECT_EQ(Param(State(), "Size (TP)")["value"], Param(before, "Size (TP)")["value"]);
}

TEST_F(WorkspaceTest, AVertexMovedInTheViewerMovesTheMaskWithUndoAndSave) {
  Open();
  // A vertex is six numbers, x and y alternating: the point, then its two tangents in absolute
  // coordinates. This is why a move shifts all six.
  const json before = State()["path"]["vertices"][0];
  ASSERT_EQ(Post("/api/mask", {{"vertex", 0}, {"x", 450}, {"y", 170}, {"frame", 12}}).status, 200);
  const json moved = State()["path"]["vertices"][0];
  // The vertex and both its tangents move by (10, -10).
  for (int i = 0; i < 6; ++i)
    EXPECT_DOUBLE_EQ(moved[i].get<double>(), before[i].get<double>() + (i % 2 ? -10 : 10)) << i;
  EXPECT_TRUE(State()["dirty"]);
  // Saving here fixes the moved vertex as the clean state. Undo then makes the project dirty and
  // redo makes it clean again.
  const json file = Saved()["layers"][0]["masks"][0];
  EXPECT_EQ(file["vertices"][0]["x"], 450) << "a still mask stays still";
  EXPECT_FALSE(file.contains("keyframes"));
  ASSERT_EQ(Post("/api/undo", json::object()).status, 200);
  EXPECT_EQ(State()["path"]["vertices"][0], before);
  EXPECT_TRUE(State()["dirty"]) << "the file holds the moved vertex";
  ASSERT_EQ(Post("/api/redo", json::object()).status, 200);
  EXPECT_EQ(State()["path"]["vertices"][0], moved);
  EXPECT_FALSE(State()["dirty"]);
  // A drag: its moves are one step to undo.
  for (int x : {452, 455, 460})
    ASSERT_EQ(
        Post("/api/mask", {{"vertex", 0}, {"x", x}, {"y", 170}, {"frame", 12}, {"gesture", 7}})
            .status,
        200);
  // The three moves share gesture 7 and merge into one step. The undo that follows goes back to x
  // = 450, not to 455; the earlier move carried no gesture and stays a step of its own.
  EXPECT_EQ(State()["path"]["vertices"][0][0], 460);
  ASSERT_EQ(Post("/api/undo", json::object()).status, 200);
  EXPECT_EQ(State()["path"]["vertices"][0], moved);
  // Refused in turn: a negative gesture, a vertex past the last, a negative vertex, a coordinate
  // far out of range, a frame past the end, and a request lacking y and frame.
  for (const json& bad :
       {json{{"vertex", 0}, {"x", 0}, {"y", 0}, {"frame", 0}, {"gesture", -1}},
        json{{"vertex", 4}, {"x", 0}, {"y", 0}, {"frame", 0}},
        json{{"vertex", -1}, {"x", 0}, {"y", 0}, {"frame", 0}},
        json{{"vertex", 0}, {"x", 1e9}, {"y", 0}, {"frame", 0}},
        json{{"vertex", 0}, {"x", 0}, {"y", 0}, {"frame", 60}}, json{{"vertex", 0}, {"x", 0}}})
    EXPECT_EQ(Post("/api/mask", bad).status, 400) << bad;
  EXPECT_EQ(State()["path"]["vertices"][0], moved);
}

TEST_F(WorkspaceTest, AVertexOfAMovingMaskIsMovedInAKeyframeAtThatFrame) {
  {
    std::ifstream in(project_);
    json p = json::parse(in);
    json& mask = p["layers"][0]["masks"][0];
    // A copy, so the shift by 20 leaves the original vertices for the keyframe at frame 0.
    json shifted = mask["vertices"];
    for (json& v : shifted) v["x"] = v["x"].get<double>() + 20;
    mask["keyframes"] = {{{"frame", 0}, {"vertices", mask["vertices"]}},
                         {{"frame", 40}, {"vertices", shifted}}};
    // The still vertices go only after they have been copied into the first keyframe; from here on
    // the mask is described by its keyframes alone.
    mask.erase("vertices");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Open reads it.
    std::ofstream(project_) << p.dump();
  }
  Open();
  // At frame 20 the mask is half way (x + 10); the vertex moved there makes a keyframe.
  ASSERT_EQ(Post("/api/mask", {{"vertex", 1}, {"x", 330}, {"y", 310}, {"frame", 20}}).status, 200);
  // Keyframes are saved in frame order, so the new one at 20 sits between 0 and 40, at position 1.
  const json keys = Saved()["layers"][0]["masks"][0]["keyframes"];
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1]["frame"], 20);
  EXPECT_EQ(keys[1]["vertices"][1]["x"], 330);
  EXPECT_EQ(keys[1]["vertices"][1]["y"], 310);
  // Vertex 0 starts at x = 440 and is at 460 by frame 40, which makes 450 half way.
  EXPECT_EQ(keys[1]["vertices"][0]["x"], 450) << "the other vertices as they were there";
  EXPECT_EQ(keys[2]["vertices"][1]["x"], 340) << "the keyframes around it as they were";
}

TEST_F(WorkspaceTest, TheViewersResolutionAndQualityAreTheRenderersDownsampling) {
  Open();
  struct Case {
    std::multimap<std::string, std::string> query;
    int status, width;
    const char* served;
  };
  // The full width is 640, divided by res and rounded up: 640 / 3 = 213.3 gives 214. A draft uses
  // a divisor of at least 2, so it is 320 wide by default and 160 with res 4.
  const Case cases[] = {
      {{{"frame", "3"}, {"res", "1"}}, 200, 640, "full"},
      {{{"frame", "3"}, {"res", "2"}, {"hq", "0"}}, 200, 320, "full"},
      {{{"frame", "3"}, {"res", "3"}}, 200, 214, "full"},
      {{{"frame", "3"}, {"res", "4"}}, 200, 160, "full"},
      // A draft is never finer than the viewer.
      {{{"frame", "3"}, {"quality", "draft"}, {"res", "4"}}, 200, 160, "draft"},
      {{{"frame", "3"}, {"quality", "draft"}}, 200, 320, "draft"},
      {{{"frame", "3"}, {"res", "0"}}, 400, 0, ""},
      {{{"frame", "3"}, {"res", "17"}}, 400, 0, ""},
      {{{"frame", "3"}, {"res", "2x"}}, 400, 0, ""},
      {{{"frame", "3"}, {"hq", "2"}}, 400, 0, ""},
      {{{"frame", "3"}, {"quality", "best"}}, 400, 0, ""},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Get("/api/frame", c.query);
    ASSERT_EQ(r.status, c.status) << r.body;
    // A refused request carries no picture, so its size and quality headers are not checked.
    if (c.status != 200) continue;
    EXPECT_EQ(r.HeaderValue("X-Width"), std::to_string(c.width));
    EXPECT_EQ(r.HeaderValue("X-Quality"), c.served);
  }
  // Draft and high quality differ where the module blurs motion (the ring's shutter is open).
  const HttpResponse high = Get("/api/frame", {{"frame", "5"}, {"res", "2"}});
  // The requests differ in hq alone, so the bodies can differ only through it. Leaving hq out is
  // thus not the same as 0.
  const HttpResponse low = Get("/api/frame", {{"frame", "5"}, {"res", "2"}, {"hq", "0"}});
  EXPECT_NE(high.body, low.body);
}

TEST_F(WorkspaceTest, IdleRenderingKeepsFramesUntilAChangeAndPlayUsesThem) {
  Open();
  // One half-size frame takes 320 x 180 x 4 = 230400 bytes.
  const int res2 = 320 * 180 * 4;
  // Room for 10 frames of the half-size viewer.
  live_->StartIdleRendering(10 * res2, 2);
  // The cache is asked about the same res as the frames, since kept frames are counted per look.
  const std::multimap<std::string, std::string> half = {{"res", "2"}};
  // This request gives idle rendering its starting frame and its look.
  ASSERT_EQ(Get("/api/frame", {{"frame", "20"}, {"res", "2"}}).status, 200);
  json cache;
  // Rendering runs in the background, so the test polls, for at least 12 seconds (600 x 20 ms)
  // before it gives up.
  for (int i = 0; i < 600; ++i) {
    cache = json::parse(Get("/api/cache", half).body);
    if (cache["full"]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // From the frame asked for on, until the memory allowed is taken.
  EXPECT_TRUE(cache["full"]) << cache;
  // Ten frames from 20 on, last one included, fill the limit exactly.
  EXPECT_EQ(cache["ready"], json::parse("[[20, 29]]"));
  EXPECT_EQ(cache["bytes"], 10 * res2);
  EXPECT_EQ(cache["limit"], 10 * res2);
  // Play answers a kept frame as it is, and a draft elsewhere.
  const HttpResponse kept = Get("/api/frame", {{"frame", "25"}, {"quality", "play"}, {"res", "2"}});
  EXPECT_EQ(kept.HeaderValue("X-Quality"), "full");
  EXPECT_EQ(kept.body, Get("/api/frame", {{"frame", "25"}, {"res", "2"}}).body);
  const HttpResponse draft =
      Get("/api/frame", {{"frame", "40"}, {"quality", "play"}, {"res", "2"}});
  // Frame 40 lies outside the kept range 20 to 29, so play falls back to a draft.
  EXPECT_EQ(draft.HeaderValue("X-Quality"), "draft");
  // A change makes every kept frame stale; the frame rendered after it shows the change.
  ASSERT_EQ(Post("/api/set", {{"index", 13}, {"value", 5}, {"frame", 0}}).status, 200);
  const json after = json::parse(Get("/api/cache", half).body);
  // The version has to grow, because it is what tells kept frames from current ones.
  EXPECT_GT(after["version"], cache["version"]);
  const HttpResponse changed =
      Get("/api/frame", {{"frame", "25"}, {"quality", "play"}, {"res", "2"}});
  EXPECT_EQ(changed.HeaderValue("X-Quality"), "draft");
  // A full render of frame 25 must differ from the kept one, which shows that the old picture is
  // not handed out again.
  EXPECT_NE(Get("/api/frame", {{"frame", "25"}, {"res", "2"}}).body, kept.body);
}

}  // namespace
}  // namespace tavro
