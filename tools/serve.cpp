// `tavro serve`: the effect live in a web page on this machine: the Effect Controls panel
// with the module's own curve editors, the frame beside it, a timeline, undo and saving.
#include <arpa/inet.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "host/core/text.h"
#include "host/panel/cairo_drawbot.h"
#include "host/serve/http_server.h"
#include "host/serve/serve_app.h"
#include "probe/plan_probe.h"
#include "tools/command.h"
#include "tools/options.h"

namespace tavro::tool {
namespace {

struct Options {
  std::string project;
  int port = 8040;
  std::string bind = "127.0.0.1";
  bool open = false;
  std::string module = host::DefaultModulePath();
  std::string host_version = "13.28";
  size_t frame_cache_mib = host::serve::kDefaultFrameCacheMiB;
};

bool Loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

int Run(const Options& o) {
  auto fail = [](const std::string& message) {
    std::cerr << "tavro serve: " << message << "\n";
    return 1;
  };
  host::SessionOptions options;
  options.module_path = o.module;
  std::string error;
  if (!ParseHostVersion(o.host_version, &options.version, &error)) return fail(error);
  if (o.port < 0 || o.port > 65535) return fail("--port: expected 0 to 65535 (0: any free port)");
  unsigned char address_bytes[16];
  if (o.bind != "localhost" && inet_pton(AF_INET, o.bind.c_str(), address_bytes) != 1 &&
      inet_pton(AF_INET6, o.bind.c_str(), address_bytes) != 1)
    return fail("--bind " + host::Quote(o.bind) +
                ": expected an IP address of this machine (such as 127.0.0.1 or 0.0.0.0)");

  // Ctrl-C and SIGTERM go to one thread that stops the server; every other thread (the
  // server's pool, the renders) has them blocked from the start.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // A frame goes out as a buffer of several megabytes (8 MB at 1920 x 1080) copied more than
  // once on its way; with the C library's defaults each is fresh memory from the kernel,
  // given back at once, and its page faults cost more than the copies (an HD frame kept for
  // playback took 25 ms through the socket, 10 ms with these). Freed buffers up to 64 MB are
  // kept for the next frame instead.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  std::unique_ptr<host::serve::LiveSession> live =
      host::serve::LiveSession::Open(o.project, options, &error);
  if (!live) return fail(error);
  // Frames are rendered ahead while the page is idle, on half the cores (the other half
  // stays free for the page's own requests).
  live->StartIdleRendering(o.frame_cache_mib << 20,
                           std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2)));

  // The instance centres drawn over the frame come from the module's own layout code.
  live->SetPlanner(
      [](host::Session& session, std::vector<std::array<double, 2>>* centres, std::string* why) {
        probe::PlannedFrame planned;
        if (!probe::PlanFrame(session, &planned, why)) return false;
        for (const probe::PlannedInstance& i : planned.instances)
          if (i.placedSamples > 0 && !i.matrices.empty())
            centres->push_back(host::serve::InstanceCentre(
                i.matrices[i.matrices.size() / 2], planned.layerWidth, planned.layerHeight));
        return true;
      });

  host::serve::GuardOptions guard;
  guard.token = host::serve::RandomToken();
  if (!Loopback(o.bind)) guard.bound_address = o.bind;
  host::serve::ServeApp app(*live, guard);
  host::serve::HttpServer server(app);
  const std::string address = o.bind == "localhost" ? "127.0.0.1" : o.bind;
  const int port = server.Bind(address, o.port, &error);
  if (port < 0) return fail(error + (o.port != 0 ? "; try another --port, or 0" : ""));
  app.guard().SetPort(port);

  if (!Loopback(o.bind)) {
    std::cerr << "tavro serve: warning: listening on " << o.bind
              << ", not only on this machine: anyone who can reach it and has the token can "
                 "change and save "
              << o.project << "\n";
  }
  const bool everywhere = o.bind == "0.0.0.0" || o.bind == "::";
  const std::string url = app.guard().Url(
      o.bind == "localhost" || o.bind == "127.0.0.1" || everywhere ? "127.0.0.1" : o.bind);
  std::cout << "tavro serve: " << o.project << " at\n  " << url
            << (everywhere ? "\n(or this machine's address in place of 127.0.0.1)" : "")
            << "\n(open it in a browser; Ctrl-C stops the server)" << std::endl;
  if (o.open) {
    const std::string command = "xdg-open '" + url + "' >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0)
      std::cerr << "tavro serve: cannot open a browser (xdg-open); open the address above\n";
  }

  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.Stop();
  });
  server.Listen();
  // Listening ended by itself (not by a signal): wake the signal thread.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (live->Dirty()) std::cerr << "tavro serve: stopped with unsaved changes\n";
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app, int& exit_code) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand(
      "serve", "Work on a project live in a web page: panel, curve editors, frame, timeline");
  cmd->add_option("project", o->project, "project file (JSON); Save in the page writes it")
      ->required()
      ->type_name("PROJECT");
  cmd->add_option("--port", o->port, "port to listen on (0: any free port)")
      ->type_name("N")
      ->capture_default_str();
  cmd->add_option("--bind", o->bind,
                  "address to listen on; anything but this machine's own is reachable from "
                  "elsewhere and is warned about")
      ->type_name("ADDRESS")
      ->capture_default_str();
  cmd->add_flag("--open", o->open, "open the page in the desktop's browser");
  cmd->add_option("--frame-cache", o->frame_cache_mib,
                  "memory for the frames kept for playback, in MiB (rendered at full quality "
                  "while the page is idle; 0 keeps none)")
      ->type_name("MIB")
      ->check(CLI::Range(size_t{0}, size_t{1} << 20))
      ->capture_default_str();
  AddModuleOptions(cmd, &o->module, &o->host_version);
  cmd->footer(
      "Prints the address to open, with a random token that every request must carry (the "
      "page keeps it in a cookie). Requests from other sites or under other host names are "
      "refused. Changes are made at the frame the timeline shows, as a user makes them in "
      "the panel; Save writes the project file whole or not at all. While the page is idle, "
      "frames are rendered at full quality and kept for playback, up to --frame-cache MiB "
      "(a 1920 x 1080 frame takes 7.9 MiB, 640 x 360 0.9 MiB): idle rendering stops when "
      "they are taken, and a frame the page asks for replaces the one used longest ago. "
      "Ctrl-C stops the server.");
  cmd->callback([o, &exit_code] {
    exit_code = Run(*o);
    host::ReleaseFontCaches();
  });
}

}  // namespace tavro::tool
