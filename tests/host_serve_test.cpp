// host/serve: the guard in front of `tavro serve`, and its request handlers called directly
// on a live session of the ring example: refusals, changes with undo and saving, edits in a
// curve editor, and malformed requests that must change nothing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/serve/http_server.h"
#include "host/serve/serve_app.h"
#include "probe/plan_probe.h"
#include "tests/serve_fixture.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using host::serve::HttpRequest;
using host::serve::HttpResponse;
using json = nlohmann::json;

// The tests that call the handlers directly open no socket, so this number only has to match the
// Host header that the guard checks. Several tables below spell it out as 8123 in their strings,
// so a change here must be made there too.
constexpr int kPort = 8123;
using test::kToken;
using test::OpenLive;
using test::ServeGuard;

// Each test gets its own copy of the ring project and an app opened on it, so saving, deleting or
// rewriting project_ in one test does not reach the next. Requests go straight into Handle,
// without a server or a port.
class ServeTest : public test::ServeFixture {
 protected:
  void SetUp() override {
    CopyRing("serve");
    OpenApp(ServeGuard(kPort));
  }

  // A request as the page sends it: the right Host, the token in the cookie.
  static HttpRequest Request(const std::string& method, const std::string& path,
                             const std::string& body = "") {
    // Header names are in lower case, and the tests that take a header away again erase it by the
    // same spelling.
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.headers.emplace("host", "127.0.0.1:" + std::to_string(kPort));
    r.headers.emplace("cookie", std::string("tavro_token=") + kToken);
    r.body = body;
    return r;
  }
  // Sends a body that is valid JSON by construction. Tests of malformed text pass their own string
  // to Request instead.
  HttpResponse Post(const std::string& path, const json& body) {
    return app_->Handle(Request("POST", path, body.dump()));
  }
  // Names no frame, so the values are those at the app's current frame.
  json State() { return json::parse(app_->Handle(Request("GET", "/api/state")).body); }
  // The result refers into `state`. A temporary such as State() therefore lasts only to the end of
  // the full expression, and a test that keeps the reference must keep the state in a variable.
  // The lookup goes by "ui_name", because the module can change "name" while the session runs.
  static const json& Param(const json& state, const std::string& ui_name) {
    for (const json& p : state["params"])
      if (p["ui_name"] == ui_name) return p;
    // An exception fails the test with the missing name, where an empty result would only show up
    // later as a puzzling mismatch.
    throw std::runtime_error("no parameter " + ui_name);
  }
};

TEST_F(ServeTest, RefusesRequestsWithoutTheTokenOrFromElsewhere) {
  const std::string own = "127.0.0.1:" + std::to_string(kPort);
  struct Case {
    const char* what;
    // A multimap, so that one row can carry two Host headers.
    std::multimap<std::string, std::string> headers;
    std::string query_token;
    int status;
  };
  // From "another host name" on, every row carries the right token, so a 403 there can come only
  // from the Host or Origin header. The rows before it have a good Host and no Origin, which
  // leaves the token as the one thing that differs.
  const Case cases[] = {
      {"no token", {{"host", own}}, "", 403},
      {"a wrong token in the URL", {{"host", own}}, "0123456789abcdef0123456789abcdee", 403},
      {"a wrong cookie", {{"host", own}, {"cookie", "tavro_token=x"}}, "", 403},
      {"a token that is only a prefix", {{"host", own}}, "0123456789abcdef", 403},
      {"the token in the URL", {{"host", own}}, kToken, 200},
      {"the token in the cookie",
       {{"host", own}, {"cookie", std::string("a=b; tavro_token=") + kToken}},
       "",
       200},
      {"another host name (DNS rebinding)", {{"host", "evil.example:8123"}}, kToken, 403},
      {"another port", {{"host", "127.0.0.1:8124"}}, kToken, 403},
      {"no Host header", {}, kToken, 403},
      {"two Host headers", {{"host", own}, {"host", "evil.example:8123"}}, kToken, 403},
      {"another site's page", {{"host", own}, {"origin", "http://evil.example"}}, kToken, 403},
      {"an opaque origin", {{"host", own}, {"origin", "null"}}, kToken, 403},
      {"the page itself", {{"host", own}, {"origin", "http://" + own}}, kToken, 200},
      {"localhost", {{"host", "localhost:8123"}, {"origin", "http://localhost:8123"}}, kToken, 200},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/api/state";
    r.headers = c.headers;
    // An empty query_token means that the request has no token parameter at all, not one with an
    // empty value.
    if (!c.query_token.empty()) r.query.emplace("token", c.query_token);
    const HttpResponse response = app_->Handle(r);
    EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body;
    // The cookie is handed out only for the right token in the URL, and only to a page
    // that scripts cannot read it from nor another site send it with.
    const std::string cookie = response.HeaderValue("Set-Cookie");
    if (c.status == 200 && !c.query_token.empty()) {
      EXPECT_EQ(cookie,
                std::string("tavro_token=") + kToken + "; Path=/; HttpOnly; SameSite=Strict")
          << c.what;
    } else {
      // This covers the refused rows and also the row let in by its cookie: a page that already
      // holds the cookie is not handed it again.
      EXPECT_EQ(cookie, "") << c.what;
    }
  }
}

TEST_F(ServeTest, ServesThePageAndNothingFromTheFileSystem) {
  for (const char* path : {"/", "/index.html", "/app.js", "/style.css"})
    EXPECT_EQ(app_->Handle(Request("GET", path)).status, 200) << path;
  EXPECT_EQ(app_->Handle(Request("GET", "/")).content_type, "text/html; charset=utf-8");
  // These requests carry a good token, so the 404 comes from the routing and not from the guard.
  // The last path names the project copy, which does exist on disk: a handler that mapped URLs to
  // files would have something to return.
  for (const std::string& path :
       std::vector<std::string>{"/../../etc/passwd", "/etc/passwd", "/ring.json", "//index.html",
                                "/index.html/", "/api/../ring.json", "/" + project_})
    EXPECT_EQ(app_->Handle(Request("GET", path)).status, 404) << path;
}

TEST_F(ServeTest, MalformedRequestsGetAMessageAndChangeNothing) {
  // The whole answer is kept as text and compared at the end. It holds the current frame, the
  // dirty and undo flags and the panel's version besides the values, so a refused request that
  // moved the playhead or recorded an undo step would show up too.
  const std::string before = app_->Handle(Request("GET", "/api/state")).body;
  struct Case {
    std::string method, path, body;
    int status;
  };
  // Index 13 is Repetitions, and the project's frames run from 0 to 59, so 60 is the first one
  // past the end. The bodies go from broken JSON through missing, mistyped and out-of-range fields
  // to a key given twice and a NUL byte after valid JSON. A known path with the wrong method gives
  // 405, an unknown path 404. The drag and release rows are refused because no press came before
  // them.
  const Case cases[] = {
      {"POST", "/api/set", "{\"index\": 13, \"value\": ", 400},
      {"POST", "/api/set", "[13, 24]", 400},
      {"POST", "/api/set", R"({"value": 24, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 13, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 13.5, "value": 24, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 9999, "value": 24, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 2, "value": 1, "frame": 0})", 400},  // a group
      {"POST", "/api/set", R"({"index": 13, "value": -5, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 1e300, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": "many", "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 24, "frame": 60})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 24, "frame": -1})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 24, "frame": "0"})", 400},
      {"POST", "/api/set", R"({"index": 49, "value": {"points": [{"x": 0.5}]}, "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 12, "value": "No Such Layer", "frame": 0})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 24, "frame": 0, "index": 14})", 400},
      {"POST", "/api/set", std::string(R"({"index": 13, "value": 24, "frame": 0})") + '\0', 400},
      {"POST", "/api/mouse", R"({"type": "jump", "x": 1, "y": 1, "frame": 0})", 400},
      {"POST", "/api/mouse", R"({"type": "drag", "x": 200, "y": 200, "frame": 0})", 400},
      {"POST", "/api/mouse", R"({"type": "release", "x": 200, "y": 200, "frame": 0})", 400},
      {"POST", "/api/mouse", R"({"type": "press", "x": 1e30, "y": 1, "frame": 0})", 400},
      {"POST", "/api/undo", "", 400},
      {"POST", "/api/redo", "", 400},
      {"POST", "/api/set", std::string(host::serve::kMaxBodyBytes + 1, ' '), 413},
      {"GET", "/api/set", "", 405},
      {"DELETE", "/api/state", "", 405},
      {"POST", "/api/nothing", "{}", 404},
      {"GET", "/api/frame", "", 400},
      {"GET", "/api/frame?frame=nan", "", 400},
      {"GET", "/api/view?frame=nan", "", 400},
      {"GET", "/api/view?frame=60", "", 400},
      {"GET", "/api/state?frame=-1", "", 400},
      {"POST", "/api/edit", R"({"index": 13, "value": 24, "frame": 0, "quality": "best"})", 400},
      {"POST", "/api/edit", R"({"index": 13, "value": -5, "frame": 0, "quality": "draft"})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 24, "frame": 0, "gesture": -1})", 400},
      {"POST", "/api/set", R"({"index": 13, "value": 24, "frame": 0, "gesture": 1.5})", 400},
      {"POST", "/api/state", "{}", 405},
  };
  for (const Case& c : cases) {
    HttpRequest r = Request(c.method, c.path, c.body);
    // Handle takes the path and the query apart, so the row's text is split here. The "?frame=" is
    // 7 characters long: in "/api/view?frame=60" the question mark is at 9, and the value "60"
    // starts at 16. A row with any other parameter would need a real query parser.
    if (const size_t q = c.path.find('?'); q != std::string::npos) {
      r.path = c.path.substr(0, q);
      r.query.emplace("frame", c.path.substr(q + 7));
    }
    const HttpResponse response = app_->Handle(r);
    EXPECT_EQ(response.status, c.status)
        << c.method << " " << c.path << " " << c.body.substr(0, 80);
    // Every refusal must carry a JSON object with a message in "error"; a missing one reads as ""
    // and fails the check.
    EXPECT_FALSE(json::parse(response.body, nullptr, false).value("error", "").empty())
        << c.path << ": " << response.body;
  }
  EXPECT_EQ(app_->Handle(Request("GET", "/api/state")).body, before);
}

TEST_F(ServeTest, ChangesAreUndoneRedoneAndSaved) {
  EXPECT_EQ(Param(State(), "Repetitions")["value"], 16);
  // The answer to a change is the new state itself, so the page needs no second request to show
  // it.
  HttpResponse r = Post("/api/set", {{"index", 13}, {"value", 24}, {"frame", 0}});
  ASSERT_EQ(r.status, 200) << r.body;
  json s = json::parse(r.body);
  EXPECT_EQ(Param(s, "Repetitions")["value"], 24);
  EXPECT_TRUE(s["dirty"]);
  // The supervised switch: the module renames one slider and greys out the other.
  ASSERT_EQ(Post("/api/set", {{"index", 19}, {"value", false}, {"frame", 0}}).status, 200);
  s = State();
  EXPECT_EQ(Param(s, "X Scale Random")["name"], "Scale Random");
  EXPECT_FALSE(Param(s, "Y Scale Random")["enabled"]);

  // Undo takes back the latest change first. The switch's step also restores what the module did
  // in response to it, the slider's name and the greyed-out state, while the earlier change to
  // Repetitions stays at 24.
  s = json::parse(Post("/api/undo", json::object()).body);
  EXPECT_EQ(Param(s, "X Scale Random")["name"], "X Scale Random");
  EXPECT_TRUE(Param(s, "Y Scale Random")["enabled"]);
  EXPECT_EQ(Param(s, "Repetitions")["value"], 24);
  // The second undo reaches the state of the file, so the project no longer counts as changed.
  s = json::parse(Post("/api/undo", json::object()).body);
  EXPECT_EQ(Param(s, "Repetitions")["value"], 16);
  EXPECT_FALSE(s["dirty"]);
  EXPECT_FALSE(s["can_undo"]);
  s = json::parse(Post("/api/redo", json::object()).body);
  EXPECT_EQ(Param(s, "Repetitions")["value"], 24);

  // Phase has keyframes: a change at frame 30 adds one there and leaves frame 0 alone.
  const double phase0 = Param(s, "Phase")["value"];
  // Counted before the change, so that both the live session and the reloaded file can be held to
  // exactly one keyframe more.
  const size_t keys = Param(s, "Phase")["keyframes"];
  ASSERT_EQ(Post("/api/set", {{"index", 6}, {"value", 45}, {"frame", 30}}).status, 200);
  EXPECT_EQ(Param(State(), "Phase")["keyframes"], keys + 1);

  r = Post("/api/save", json::object());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(json::parse(r.body)["dirty"]);
  // The mask by its name, as the project had it and as layers are written.
  EXPECT_EQ(json::parse(std::ifstream(project_))["effect"]["params"]["Mask Path"], "Circle");
  std::string error;
  // The file is opened in a second session, so the checks below read what was written to disk and
  // not what app_ still holds in memory.
  auto saved = OpenLive(project_, &error);
  ASSERT_TRUE(saved) << error;
  host::serve::ServeApp other(*saved, ServeGuard(kPort));
  const json reloaded = json::parse(other.Handle(Request("GET", "/api/state")).body);
  EXPECT_EQ(Param(reloaded, "Repetitions")["value"], 24);
  EXPECT_EQ(Param(reloaded, "Phase")["keyframes"], keys + 1);
  // A newly opened session stands at frame 0, so this value shows that the keyframe added at frame
  // 30 left the start of the curve alone.
  EXPECT_DOUBLE_EQ(Param(reloaded, "Phase")["value"].get<double>(), phase0);
}

TEST_F(ServeTest, TypedValuesPastTheSliderGoUpToTheValidRange) {
  // Repetitions: slider 1 to 100, valid 0 to 10000.
  const std::pair<double, int> cases[] = {{150, 200}, {10000, 200}, {0, 200}, {10001, 400}};
  // Both ends of the valid range are accepted, 0 and 10000, although the slider itself covers
  // less. Only 10001 is refused.
  for (const auto& [value, status] : cases) {
    const HttpResponse r = Post("/api/set", {{"index", 13}, {"value", value}, {"frame", 0}});
    EXPECT_EQ(r.status, status) << value << ": " << r.body;
    if (status == 200) {
      EXPECT_EQ(Param(json::parse(r.body), "Repetitions")["value"], value);
    }
  }
  // The last accepted value was 0, and the refused 10001 came after it, so this also shows that a
  // refusal is not clamped to 10000. The order of the cases matters here.
  EXPECT_EQ(Param(State(), "Repetitions")["value"], 0);
}

TEST_F(ServeTest, AFailedSaveLeavesTheFileAsItWasAndTheChangesUnsaved) {
  ASSERT_EQ(Post("/api/set", {{"index", 13}, {"value", 24}, {"frame", 0}}).status, 200);
  // A folder where the file was: the rename over it fails, whoever runs the test.
  fs::remove(project_);
  fs::create_directory(project_);
  // The file inside makes the folder non-empty, so a plain remove of the target would fail as
  // well, and it lets the test see that the contents survive.
  std::ofstream(fs::path(project_) / "inside") << "kept";
  const HttpResponse r = Post("/api/save", json::object());
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(json::parse(r.body)["error"].get<std::string>().find(project_), std::string::npos)
      << r.body;
  EXPECT_TRUE(fs::is_directory(project_));
  EXPECT_TRUE(fs::exists(fs::path(project_) / "inside"));
  // The folder standing in for the project is the one entry expected in dir_. A temporary file
  // written beside it and left there would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file left behind";
  // The change still counts as unsaved, so the user is told so and can save again.
  EXPECT_TRUE(State()["dirty"]);
}

TEST_F(ServeTest, ADragInACurveEditorEditsTheCurveAndUndoRestoresIt) {
  const json s = State();
  const json& curve = Param(s, "Opacity (TP)");
  json control;
  // The panel lists its controls apart from the parameters; the shared index links the two.
  for (const json& c : s["panel"]["controls"])
    if (c["index"] == curve["index"]) control = c;
  ASSERT_FALSE(control.is_null());
  const json middle = curve["value"]["points"][1];
  // The plot's corners turn curve coordinates into panel positions: 0 lies at (x0, y0) and 1 at
  // (x1, y1), whichever way the vertical axis runs. With a plot of, say, [10, 110, 210, 10], the
  // curve point (0.5, 0.25) lands on the panel at (110, 85).
  const double x0 = control["plot"][0], y0 = control["plot"][1];
  const double x1 = control["plot"][2], y1 = control["plot"][3];
  auto at = [&](const char* type, double x, double y) {
    return json{{"type", type}, {"x", x0 + (x1 - x0) * x}, {"y", y0 + (y1 - y0) * y}, {"frame", 0}};
  };
  const double x = middle["x"], y = middle["y"];
  // A move with the button up asks only for the cursor and the info text; the editing starts with
  // the press.
  const json moved = json::parse(Post("/api/mouse", at("move", x, y)).body);
  EXPECT_EQ(moved["event"], "PF_Event_ADJUST_CURSOR");
  EXPECT_FALSE(moved["info"].empty()) << moved;
  const json pressed = json::parse(Post("/api/mouse", at("press", x, y)).body);
  // The module took hold of the point and wants the drags that follow. Without this the rest of
  // the gesture would test nothing.
  ASSERT_TRUE(pressed["send_drag"]) << pressed;
  EXPECT_EQ(Post("/api/mouse", at("drag", x, y - 0.3)).status, 200);
  // The release is further along than the last drag, 0.5 below the start against 0.3, so the
  // result shows that the release's own position counts.
  const json released = json::parse(Post("/api/mouse", at("release", x, y - 0.5)).body);
  EXPECT_EQ(released["changed"], json::array({"Opacity (TP)"})) << released;

  const json after = State();
  // The tolerance of 0.02 is well under the 0.2 between the drag's position and the release's, so
  // a curve left at the drag's position would fail.
  EXPECT_NEAR(Param(after, "Opacity (TP)")["value"]["points"][1]["y"].get<double>(), y - 0.5, 0.02);
  EXPECT_TRUE(after["can_undo"]);
  Post("/api/undo", json::object());
  // One undo takes back the whole gesture, the drag and the release together. `curve` still refers
  // to the state read before the press.
  EXPECT_EQ(Param(State(), "Opacity (TP)")["value"], curve["value"]);
}

// A press the module does not turn into a drag (a click on an editor's title, a spot of the
// panel with no control) leaves the button down until its release, and the next drag works.
TEST_F(ServeTest, AClickWithoutADragLeavesTheEditorsReadyForTheNextDrag) {
  const json s = State();
  json title, curve = Param(s, "Opacity (TP)"), control;
  for (const json& c : s["panel"]["controls"]) {
    if (c["name"] == "Editor (TP)") title = c;
    if (c["index"] == curve["index"]) control = c;
  }
  ASSERT_FALSE(title.is_null() || control.is_null());
  auto mouse = [&](const char* type, double x, double y) {
    return Post("/api/mouse", {{"type", type}, {"x", x}, {"y", y}, {"frame", 0}});
  };
  // The middle of the title's width and 3 below its top edge, which is on the title itself.
  const double tx = (title["frame"][0].get<double>() + title["frame"][2].get<double>()) / 2;
  const double ty = title["frame"][1].get<double>() + 3;
  // A point 50 past both the width and the height lies outside the panel, where there is no
  // control to hit.
  const double width = s["panel"]["width"], height = s["panel"]["height"];
  const std::pair<double, double> clicks[] = {{tx, ty}, {width + 50, height + 50}};
  // Each round runs from button up to button up, so the second also proves that the first left
  // nothing behind. A second press is refused while the button is down, a drag is accepted though
  // the module did not ask for one, and a second release is refused.
  for (const auto& [x, y] : clicks) {
    const HttpResponse press = mouse("press", x, y);
    ASSERT_EQ(press.status, 200) << press.body;
    EXPECT_FALSE(json::parse(press.body)["send_drag"]) << press.body;
    EXPECT_EQ(mouse("press", x, y).status, 400) << "the button is down until its release";
    EXPECT_EQ(mouse("drag", x + 2, y).status, 200);
    const HttpResponse release = mouse("release", x + 2, y);
    EXPECT_EQ(release.status, 200) << release.body;
    EXPECT_EQ(mouse("release", x, y).status, 400) << "and up after it";
  }
  const double x0 = control["plot"][0], y0 = control["plot"][1];
  const double x1 = control["plot"][2], y1 = control["plot"][3];
  const json middle = curve["value"]["points"][1];
  // The same mapping from curve to panel coordinates as in the drag test. The offsets below
  // multiply (y1 - y0), so -0.3 and -0.4 are in units of the curve's height, not in pixels.
  const double x = x0 + (x1 - x0) * middle["x"].get<double>();
  const double y = y0 + (y1 - y0) * middle["y"].get<double>();
  ASSERT_TRUE(json::parse(mouse("press", x, y).body)["send_drag"]);
  EXPECT_EQ(mouse("drag", x, y + (y1 - y0) * -0.3).status, 200);
  const HttpResponse released = mouse("release", x, y + (y1 - y0) * -0.4);
  ASSERT_EQ(released.status, 200) << released.body;
  EXPECT_EQ(json::parse(released.body)["changed"], json::array({"Opacity (TP)"}));
  EXPECT_TRUE(State()["can_undo"]);
}

// Changes that carry one gesture number, one after another to one parameter, are one step to
// undo: a slider dragged is taken back at once.
TEST_F(ServeTest, ASliderGestureIsOneStepToUndo) {
  // A gesture of 0 stands for none: the field is left out of the body.
  auto set = [&](int index, double value, int gesture) {
    json body = {{"index", index}, {"value", value}, {"frame", 0}};
    if (gesture != 0) body["gesture"] = gesture;
    ASSERT_EQ(Post("/api/set", body).status, 200);
  };
  auto undo = [&] { return json::parse(Post("/api/undo", json::object()).body); };
  for (int v : {17, 18, 19, 20}) set(13, v, 7);
  set(16, 50, 7);  // the same number on another parameter: a step of its own
  for (int v : {30, 31}) set(13, v, 8);
  set(13, 40, 0);  // no gesture: a step of its own
  set(13, 41, 0);
  // The nine changes make five steps. Undoing them one by one takes 41 back to 40, 40 to 31, the
  // gesture 30, 31 to 20, Scale from 50 to 100, and the gesture 17 to 20 to the 16 of the file.
  const std::pair<const char*, double> expected[] = {{"Repetitions", 40},
                                                     {"Repetitions", 31},
                                                     {"Repetitions", 20},
                                                     {"Scale", 100},
                                                     {"Repetitions", 16}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const json s = undo();
    EXPECT_EQ(Param(s, expected[i].first)["value"], expected[i].second) << "undo " << i + 1;
  }
  EXPECT_FALSE(State()["can_undo"]);
  // After an undo, the same gesture number starts a new step instead of joining an old one.
  set(13, 22, 9);
  Post("/api/undo", json::object());
  set(13, 23, 9);
  // The value 23 has a step of its own, so there is something to undo, and undoing it gives 16 and
  // not the 22 already taken back.
  EXPECT_EQ(Param(undo(), "Repetitions")["value"], 16);
}

// One answer holds the new state and the frame: the JSON, then the pixels; the values are
// those at the frame asked for, and the editors' picture keeps its version when no curve
// changed. The guard stands in front of these routes as of every other.
TEST_F(ServeTest, AViewHoldsTheStateAtItsFrameAndTheFrame) {
  // Cuts an answer in two: X-Json-Bytes says how many bytes of the body are JSON, and the rest are
  // the pixels. It returns the number of pixel bytes, 320 * 180 * 4 = 230400 for a draft frame.
  auto split = [](const HttpResponse& r, json* view) {
    const size_t n = std::stoul(r.HeaderValue("X-Json-Bytes"));
    *view = json::parse(r.body.substr(0, n));
    return r.body.size() - n;
  };
  // Read before the edit, for the check that a change to a number leaves the editors' picture
  // alone.
  const uint64_t version = State()["panel"]["version"];
  const HttpResponse edit =
      Post("/api/edit", {{"index", 13}, {"value", 24}, {"frame", 0}, {"quality", "draft"}});
  ASSERT_EQ(edit.status, 200) << edit.body.substr(0, 200);
  json view;
  EXPECT_EQ(split(edit, &view), 320u * 180 * 4);
  EXPECT_EQ(view["frame"]["width"], 320);
  EXPECT_EQ(view["frame"]["quality"], "draft");
  EXPECT_EQ(Param(view["state"], "Repetitions")["value"], 24);
  EXPECT_EQ(view["state"]["panel"]["version"], version) << "no curve changed";

  // The state at a frame leaves the current frame as it is; a view moves the playhead.
  HttpRequest state = Request("GET", "/api/state");
  state.query = {{"frame", "30"}};
  const json s30 = json::parse(app_->Handle(state).body);
  // State() without a frame still answers for frame 0, so on a keyed parameter the two values must
  // differ.
  EXPECT_NE(Param(s30, "Phase")["value"], Param(State(), "Phase")["value"]) << "Phase is keyed";
  EXPECT_EQ(State()["frame"], 0) << "the current frame is as it was";
  HttpRequest r = Request("GET", "/api/view");
  r.query = {{"frame", "30"}, {"quality", "full"}};
  const HttpResponse at30 = app_->Handle(r);
  ASSERT_EQ(at30.status, 200) << at30.body.substr(0, 200);
  EXPECT_EQ(split(at30, &view), 640u * 360 * 4);
  EXPECT_EQ(Param(view["state"], "Phase")["value"], Param(s30, "Phase")["value"]);
  EXPECT_EQ(State()["frame"], 30);

  // Each route is tried without the cookie, with another site's Origin, and with another host's
  // name. /api/edit is also sent as GET in the last two: the guard answers 403 before the method
  // is looked at, which would otherwise give 405.
  for (const char* path : {"/api/view", "/api/edit", "/api/panel"}) {
    HttpRequest refused = Request(path == std::string("/api/edit") ? "POST" : "GET", path);
    refused.headers.erase("cookie");
    EXPECT_EQ(app_->Handle(refused).status, 403) << path;
    refused = Request("GET", path);
    refused.headers.emplace("origin", "http://evil.example");
    EXPECT_EQ(app_->Handle(refused).status, 403) << path;
    refused = Request("GET", path);
    // The right Host has to go first. Adding the other one beside it would make two Host headers,
    // which is refused for a reason of its own.
    refused.headers.erase("host");
    refused.headers.emplace("host", "evil.example:" + std::to_string(kPort));
    EXPECT_EQ(app_->Handle(refused).status, 403) << path;
  }
}

// A keyframed curve: the editors' picture shows it at the playhead, drawn again as the
// playhead moves.
TEST_F(ServeTest, TheEditorsFollowThePlayheadForAKeyframedCurve) {
  json project = json::parse(std::ifstream(project_));
  // A curve of three points with both ends at 1; only the height of the middle point varies.
  auto curve = [](double middle) {
    return json{
        {"points", {{{"x", 0}, {"y", 1}}, {{"x", 0.5}, {"y", middle}}, {{"x", 1}, {"y", 1}}}}};
  };
  project["effect"]["params"]["Opacity (TP)"] = {
      {"keyframes", {{{"frame", 0}, {"value", curve(1)}}, {{"frame", 59}, {"value", curve(0)}}}}};
  // The temporary stream is closed at the end of this statement, so the whole project is on disk
  // before OpenLive reads it. The app_ of the fixture was opened earlier and is not used here.
  std::ofstream(project_) << project.dump(2);
  std::string error;
  auto live = OpenLive(project_, &error);
  ASSERT_TRUE(live) << error;
  host::serve::ServeApp app(*live, ServeGuard(kPort));
  // Returns the state part alone; the pixels after the JSON are dropped.
  auto view = [&](const char* frame) {
    HttpRequest r = Request("GET", "/api/view");
    r.query = {{"frame", frame}, {"quality", "draft"}};
    const HttpResponse response = app.Handle(r);
    EXPECT_EQ(response.status, 200);
    const size_t n = std::stoul(response.HeaderValue("X-Json-Bytes"));
    return json::parse(response.body.substr(0, n))["state"];
  };
  const json at0 = view("0"), at59 = view("59");
  // Frame 59 is the second keyframe itself, where the middle point is at 0 with no interpolation
  // involved.
  EXPECT_NEAR(Param(at59, "Opacity (TP)")["value"]["points"][1]["y"].get<double>(), 0, 1e-6);
  EXPECT_NE(at59["panel"]["version"], at0["panel"]["version"]) << "the picture was drawn again";
  const json again = view("0");
  // Going back to frame 0 draws the picture again, since it last showed frame 59.
  EXPECT_NE(again["panel"]["version"], at59["panel"]["version"]);
  // A playhead that stays where it is draws nothing.
  EXPECT_EQ(view("0")["panel"]["version"], again["panel"]["version"]);
}

TEST_F(ServeTest, TheFramePlansCentresLieOnTheRing) {
  HttpRequest r = Request("GET", "/api/plan");
  r.query = {{"frame", "15"}};
  EXPECT_EQ(app_->Handle(r).status, 400) << "no planner attached";
  // The app asks the session for its planner on each request, so one attached after the app was
  // opened is used by the next request. The planner hands back only each instance's centre, worked
  // out from its first matrix and the layer's size.
  live_->SetPlanner(
      [](host::Session& session, std::vector<std::array<double, 2>>* centres, std::string* error) {
        probe::PlannedFrame planned;
        if (!probe::PlanFrame(session, &planned, error)) return false;
        for (const probe::PlannedInstance& i : planned.instances)
          centres->push_back(host::serve::InstanceCentre(i.matrices.at(0), planned.layerWidth,
                                                         planned.layerHeight));
        return true;
      });
  const HttpResponse response = app_->Handle(r);
  ASSERT_EQ(response.status, 200) << response.body;
  const json centres = json::parse(response.body)["centres"];
  // One centre for each of the 16 Repetitions in the project.
  ASSERT_EQ(centres.size(), 16u);
  // The ring's mask: a circle of radius 120 around (320, 180), which Bezier handles of
  // 0.5523 of the radius follow to within a few tenths of a pixel.
  for (const json& c : centres)
    EXPECT_NEAR(std::hypot(c[0].get<double>() - 320, c[1].get<double>() - 180), 120, 1.0) << c;
  EXPECT_EQ(State()["frame"], 0) << "the current frame is as it was";
}

TEST_F(ServeTest, FramesComeAtDraftAndFullSize) {
  struct Case {
    const char* quality;
    int width, height;
  };
  for (const Case& c : {Case{"draft", 320, 180}, Case{"full", 640, 360}}) {
    HttpRequest r = Request("GET", "/api/frame");
    r.query = {{"frame", "15"}, {"quality", c.quality}};
    const HttpResponse response = app_->Handle(r);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.HeaderValue("X-Width"), std::to_string(c.width));
    EXPECT_EQ(response.HeaderValue("X-Height"), std::to_string(c.height));
    // The size_t at the front makes the whole product unsigned and wide, as the body's size is.
    ASSERT_EQ(response.body.size(), size_t{4} * c.width * c.height);
    size_t opaque = 0;
    // Counts the pixels whose fourth byte is not zero, looking at bytes 3, 7, 11 and so on. A
    // draft frame has 57600 pixels, so a count above 100 rules out an empty picture without fixing
    // its exact contents.
    for (size_t i = 3; i < response.body.size(); i += 4) opaque += response.body[i] != 0;
    EXPECT_GT(opaque, 100u) << c.quality << ": the instances are drawn";
  }
}

// Frames asked for on several threads while values change on another: each frame is drawn or
// overtaken (409), never wrong or stuck, and the changes all land in their order.
class ServeThreads : public ServeTest {};

TEST_F(ServeThreads, FramesRenderWhileValuesChange) {
  std::vector<std::thread> renders;
  // Each thread appends to a list of its own, and the outer vector is not resized while they run,
  // so no lock is needed. The lists are read after the joins.
  std::vector<std::vector<int>> statuses(3);
  for (size_t t = 0; t < statuses.size(); ++t)
    renders.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        HttpRequest r = Request("GET", "/api/frame");
        // Each thread asks for frames 0, 7 and so on up to 49, in turn at full and draft size.
        r.query = {{"frame", std::to_string(i * 7)}, {"quality", i % 2 ? "draft" : "full"}};
        statuses[t].push_back(app_->Handle(r).status);
      }
    });
  for (int reps = 17; reps <= 24; ++reps)
    ASSERT_EQ(Post("/api/set", {{"index", 13}, {"value", reps}, {"frame", 0}}).status, 200);
  for (std::thread& t : renders) t.join();
  for (const auto& list : statuses)
    for (int status : list) EXPECT_TRUE(status == 200 || status == 409) << status;
  // The changes went out one after another from this thread, so the last of them, 24, must be the
  // value that stays.
  EXPECT_EQ(Param(State(), "Repetitions")["value"], 24);
  HttpRequest last = Request("GET", "/api/frame");
  last.query = {{"frame", "3"}};
  // With no changes under way nothing can overtake this frame, so a 409 would mean that the app
  // had stayed in that state.
  EXPECT_EQ(app_->Handle(last).status, 200);
}

TEST(ServeGuardTest, BoundsTheRateOfRequests) {
  host::serve::GuardOptions options = ServeGuard(kPort);
  options.rate = 0;  // nothing comes back while the test runs
  options.burst = 3;
  host::serve::Guard guard(options);
  HttpRequest r;
  r.headers.emplace("host", "127.0.0.1:8123");
  r.query.emplace("token", kToken);
  // Check returns nothing for a request that may pass, and the answer to send for one that may
  // not.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(guard.Check(r)) << i;
  const auto refused = guard.Check(r);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
}

TEST(ServeGuardTest, BoundToEveryAddressAcceptsAddressesButNoNames) {
  host::serve::GuardOptions options = ServeGuard(kPort);
  options.bound_address = "0.0.0.0";
  host::serve::Guard guard(options);
  // On a server bound to every address, the Host may be any literal address, or localhost, with
  // the right port. Other names are refused, since another site could point its own name at this
  // machine. The last two rows only begin like an address.
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.20:8123", true},  {"[fe80::1]:8123", true},   {"localhost:8123", true},
      {"192.168.1.20:8124", false}, {"192.168.1.20", false},    {"evil.example:8123", false},
      {"1.2.3.4.evil:8123", false}, {"[fe80::1]x:8123", false},
  };
  for (const auto& [host, allowed] : cases) {
    HttpRequest r;
    r.headers.emplace("host", host);
    r.query.emplace("token", kToken);
    EXPECT_EQ(!guard.Check(r), allowed) << host;
  }
}

// Through a socket as a browser talks to it: the same refusal, and the page with the token.
TEST(ServeServerTest, AnswersOnItsPortAndRefusesWithoutTheToken) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("serve_socket_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string project = (dir / "ring.json").string();
  fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "examples" / "ring.json", project,
                fs::copy_options::overwrite_existing);
  std::string error;
  auto live = OpenLive(project, &error);
  ASSERT_TRUE(live) << error;
  host::serve::ServeApp app(*live, ServeGuard(0));
  host::serve::HttpServer server(app);
  // Port 0 lets the system pick a free port, and Bind returns the one it chose.
  const int port = server.Bind("127.0.0.1", 0, &error);
  ASSERT_GT(port, 0) << error;
  // The guard compares the port in the Host header, so it must learn the real one before the first
  // request arrives; hence before the listening thread starts.
  app.guard().SetPort(port);
  // Listen blocks until the server is stopped, so it gets a thread of its own. The client waits
  // until the server reports that it is running.
  std::thread listening([&] { server.Listen(); });
  while (!server.Running()) std::this_thread::yield();

  httplib::Client client("127.0.0.1", port);
  auto refused = client.Get("/api/state");
  // The result is empty when no answer came at all, so it is checked before its status is read.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto page = client.Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
  auto state = client.Get("/api/state", {{"Cookie", std::string("tavro_token=") + kToken}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  // The Host given here takes the place of the one the client would send by itself; the cookie is
  // right, so the refusal is due to the name alone.
  auto rebinding = client.Get("/api/state", {{"Cookie", std::string("tavro_token=") + kToken},
                                             {"Host", "evil.example:" + std::to_string(port)}});
  ASSERT_TRUE(rebinding);
  EXPECT_EQ(rebinding->status, 403);

  // Stop makes Listen return, so it has to come before the join, which would otherwise wait
  // forever.
  server.Stop();
  listening.join();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavro
