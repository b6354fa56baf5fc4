// pellimore_demo: a host program, run by the simulated host, that shows what
// the plug-in is for. Four worker threads drive a window's controls only
// through the plug-in's thread-safe methods; the main thread runs the event
// loop and draws the window in the terminal as the plug-in's work reaches
// it. A second window is closed mid-run, and what was still on its way to it
// is dropped. At the end a summary tells whether every reference was given
// back and nothing touched a control off the main thread; the exit code says
// the same. In the Windows build the scene can be shown as real Win32
// windows; for screenshots a worker brings it to fixed states instead, so
// every run gives the same pictures. With --flood a worker instead sets a
// progress bar far faster than the main thread can show it, first with
// merging off and then on.
//
//   pellimore_demo [--host-version 2019.0] [--windows] [--screenshots DIR] [--flood]
//   KZRDEBUG=1 pellimore_demo     (the plug-in's trace on standard error)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flood.h"
#include "pellimore_build_version.h"
#include "real_windows.h"
#include "scene.h"
#include "simhost/host.h"
#include "terminal_view.h"
#include "trace_echo.h"
#include "workers.h"

namespace {

constexpr const char* kDefaultHostVersion = "2019.0";
// The preview window is closed once its progress bar has come this far.
constexpr int64_t kClosePreviewAt = 40;
// Turns of the event loop that a modal dialog serves while it is shown.
constexpr int kModalTurns = 3;
// With real windows, a dialog stays up this long, its own loop serving the
// event loop's work, and then presses its button.
constexpr unsigned kDialogMilliseconds = 1200;

struct Options {
  std::string hostVersionText = kDefaultHostVersion;
  double hostVersion = 0;
  bool windows = false;
  std::string screenshots;  // a folder, or empty for none
  bool flood = false;
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: pellimore_demo [--host-version VERSION] [--windows] [--screenshots DIR] [--flood]\n"
               "  VERSION   the simulated host's version, e.g. 2012.5 or 2019.0 (default %s)\n"
               "  --windows show the scene as real Win32 windows (Windows build)\n"
               "  DIR       with real windows, bring the scene to fixed states and write\n"
               "            demo-running.bmp and demo-dialog.bmp there\n"
               "  --flood   a worker sets the progress bar far faster than it can be shown,\n"
               "            with merging off, then on\n"
               "Set KZRDEBUG=1 to see the plug-in's trace on standard error.\n",
               kDefaultHostVersion);
}

bool ParseVersion(const std::string& text, double& version) {
  if (text.empty()) return false;
  char* end = nullptr;
  version = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && version >= 0;
}

// False (after saying why) when the command line is not understood.
bool ParseOptions(int argc, char** argv, Options& options) {
  const std::string flag = "--host-version";
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      PrintUsage(stdout);
      std::exit(0);
    }
    if (argument == flag && i + 1 < argc) {
      options.hostVersionText = argv[++i];
    } else if (argument.rfind(flag + "=", 0) == 0) {
      options.hostVersionText = argument.substr(flag.size() + 1);
    } else if (argument == "--windows") {
      options.windows = true;
    } else if (argument == "--screenshots" && i + 1 < argc) {
      options.windows = true;
      options.screenshots = argv[++i];
    } else if (argument == "--flood") {
      options.flood = true;
    } else {
      std::fprintf(stderr, "pellimore_demo: unknown argument '%s'\n", argument.c_str());
      return false;
    }
  }
  if (options.flood && !options.screenshots.empty()) {
    std::fprintf(stderr, "pellimore_demo: --flood and --screenshots are two different runs\n");
    return false;
  }
  if (!ParseVersion(options.hostVersionText, options.hostVersion)) {
    std::fprintf(stderr, "pellimore_demo: '%s' is not a host version\n", options.hostVersionText.c_str());
    return false;
  }
  if (options.windows && !demo::RealWindowsAvailable()) {
    std::fprintf(stderr, "pellimore_demo: real windows need the Windows build (bash scripts/demo.sh --windows)\n");
    return false;
  }
  return true;
}

std::string RegistrationSummary(const simhost::Registrations& registrations) {
  size_t modules = 0, extensions = 0, methods = 0;
  for (const simhost::Registration& r : registrations.all) {
    switch (r.kind) {
      case simhost::RegistrationKind::kModule:
        ++modules;
        break;
      case simhost::RegistrationKind::kClassExtension:
        ++extensions;
        break;
      case simhost::RegistrationKind::kMethod:
        ++methods;
        break;
    }
  }
  if (modules != 0) return demo::Counted(modules, "generated module", "generated modules");
  return demo::Counted(extensions, "class extension", "class extensions") + " and " +
         demo::Counted(methods, "global method", "global methods");
}

int64_t ValueOf(const simhost::Object* bar) {
  auto found = bar->integers.find("Value");
  return found == bar->integers.end() ? 0 : found->second;
}

void Row(const std::string& label, const std::string& value) {
  std::printf("  %-24s %s\n", (label + ":").c_str(), value.c_str());
}

void PrintProblems(const char* what, const std::vector<std::string>& problems) {
  constexpr size_t kShown = 10;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) std::printf("    %s: %s\n", what, problems[i].c_str());
  if (problems.size() > kShown) std::printf("    ... and %zu more\n", problems.size() - kShown);
}

// How the run went, for the summary.
struct Run {
  size_t workerThreads = 0;
  size_t turns = 0;
  size_t served = 0;  // background tasks the event loop ran
  std::chrono::milliseconds elapsed{0};
};

// The event loop of the host program: pump, close the preview window once it
// is far enough along, draw; until the workers are done and nothing is left
// to run.
Run RunEventLoop(simhost::Host& host, const Options& options, const demo::Scene& scene, demo::Driver& driver,
                 demo::TerminalView& view, demo::TraceEcho& trace) {
  Run run;
  bool previewOpen = true;
  bool dialogUp = false;
  demo::Stages stages;
  bool staged = !options.screenshots.empty();
  auto screenshot = [&](const char* name, const std::vector<const simhost::Object*>& windows) {
    // A Windows folder (Z:\\...) is joined with its own separator.
    char separator = options.screenshots.find('\\') != std::string::npos ? '\\' : '/';
    std::string path = options.screenshots + separator + name;
    bool written = demo::CaptureRealWindows(host, windows, path);
    view.Note((written ? "screenshot written: " : "screenshot FAILED: ") + path);
  };

  // A modal dialog runs the event loop itself while it is shown, so the
  // plug-in's other work goes on behind it. Real windows have a modal loop
  // of their own, which closes the dialog after a moment; here it is drawn
  // on each of its turns.
  host.OnShowModal([&] {
    view.Note("dialog \"" + scene.dialog->label + "\" shown modally on the main thread");
    dialogUp = true;
    if (options.windows) {
      if (staged) screenshot("demo-dialog.bmp", {scene.window});
      return;
    }
    for (int turn = 0; turn < kModalTurns; ++turn) {
      run.served += host.Pump();
      ++run.turns;
      view.Draw(demo::Snapshot(scene, previewOpen));
    }
  });
  // The task that showed the dialog returns once its button is pressed: by
  // the simulated host's loop at once, by a real dialog after a moment.
  auto pumped = [&](size_t served) {
    run.served += served;
    if (dialogUp) view.Note("dialog closed with OK");
    dialogUp = false;
  };
  if (options.windows) {
    demo::PrepareRealWindows(host, kDialogMilliseconds, [&] {
      ++run.turns;
      view.Draw(demo::Snapshot(scene, previewOpen));
    });
  }

  auto started = std::chrono::steady_clock::now();
  {
    demo::Workers workers(driver, scene, staged ? &stages : nullptr);
    run.workerThreads = workers.Count();
    view.Note(demo::Counted(run.workerThreads, "worker thread", "worker threads") + " started" +
              (staged ? ", bringing the windows to fixed states for the screenshots" : ""));
    while (!workers.AllDone() || host.TaskCount() > 0) {
      pumped(host.Pump());
      ++run.turns;
      if (staged && stages.midwaySent && !stages.midwayTaken && host.TaskCount() == 0) {
        screenshot("demo-running.bmp", {scene.window, scene.preview});
        stages.midwayTaken = true;
      }
      if (previewOpen && ValueOf(scene.previewBar) >= kClosePreviewAt) {
        host.CloseWindow(scene.preview);
        previewOpen = false;
        view.Note("Preview window closed; what is still on its way to it will be dropped");
      }
      view.Draw(demo::Snapshot(scene, previewOpen));
      trace.Forward();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  pumped(host.PumpUntilIdle());
  view.Draw(demo::Snapshot(scene, previewOpen), true);
  trace.Forward();
  host.OnShowModal(nullptr);
  run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return run;
}

// The plug-in's own counts, in one line, or nothing if it has none.
std::string CountsLine(const demo::PlugInCounts& counts) {
  if (!counts.Complete()) return "";
  auto read = [&](const char* count) { return counts.Read(count).value_or(0); };
  auto text = [&](const char* count) { return std::to_string(read(count)); };
  return text(demo::kCallsDeferred) + " deferred, " + text(demo::kCallsMerged) + " merged, " +
         text(demo::kRequestsDelivered) + " delivered, " + text(demo::kRequestsDropped) + " dropped, " +
         text(demo::kRequestsPending) + " pending; at most " + text(demo::kMostRequestsPending) +
         " pending, longest wait " + std::to_string(read(demo::kLongestWait) / 1000) + " ms";
}

// Prints the summary; true when the run was clean: every reference given
// back, nothing touched off the main thread, nothing left or lost. A call
// merged into a request still waiting has no effect of its own: the
// request's one effect shows the latest call.
bool Summarise(simhost::Host& host, const Options& options, const demo::Scene& scene, const demo::Driver& driver,
               const demo::PlugInCounts& counts, const Run& run) {
  // What reached the controls, against what the workers asked for.
  size_t effectsOnMain = 0, effectsOnPreview = 0, effectsOffMainThread = 0;
  for (const simhost::Effect& effect : host.Effects()) {
    ++(demo::InPreview(scene, effect.target) ? effectsOnPreview : effectsOnMain);
    if (!effect.onMainThread) ++effectsOffMainThread;
  }
  size_t onMain = driver.CallsOnMainWindow(), onPreview = driver.CallsOnPreview();
  size_t merged = static_cast<size_t>(counts.Read(demo::kCallsMerged).value_or(0));
  size_t dropped = onPreview - std::min(onPreview, effectsOnPreview);
  size_t lost = onMain - std::min(onMain, effectsOnMain + merged);
  std::vector<std::string> references = host.ReferenceProblems();
  std::vector<std::string> offMainThread = host.OffMainThreadTouches();
  size_t exceptions = host.RaisedExceptions().size();
  size_t tasksLeft = host.TaskCount();

  // Real windows are read back before the summary, so that its lines are
  // the same with and without them.
  demo::ReadBack shown;
  size_t served = run.served;
  if (options.windows) {
    shown = demo::RealWindowsReadBack(host, scene);
    std::printf("* read back from Windows: %s\n", shown.text.c_str());
    // A real dialog's own loop serves tasks while it is up, besides the
    // one that showed it.
    served += shown.tasksServedByDialogs;
  }

  std::printf("\nSummary\n");
  Row("plug-in", "Pellimore " PELLIMORE_BUILD_VERSION " (built with this demo)");
  Row("calls made", std::to_string(onMain + onPreview) + " by " +
                        demo::Counted(run.workerThreads, "worker thread", "worker threads") + " (" +
                        std::to_string(onMain) + " on Downloads, " + std::to_string(onPreview) + " on Preview)");
  Row("effects applied",
      std::to_string(effectsOnMain + effectsOnPreview) + " (changes that reached the controls), " +
          (effectsOffMainThread == 0 ? "all on the main thread"
                                     : std::to_string(effectsOffMainThread) + " off the main thread"));
  if (merged != 0)
    Row("calls merged", std::to_string(merged) + " (joined a request still waiting, its value replaced)");
  Row("requests dropped", std::to_string(dropped) + " (their window had closed)");
  if (lost != 0) Row("requests lost", std::to_string(lost) + " (their window was open)");
  std::string missing = std::to_string(driver.NotRegistered()) + " (calls this host version has no method for)";
  for (const std::string& method : driver.MissingMethods()) missing += " [" + method + "]";
  Row("not registered", missing);
  Row("exceptions raised", std::to_string(exceptions) + " (in the host program)");
  Row("references outstanding", std::to_string(references.size()) + " (held by the plug-in after the run)");
  PrintProblems("reference", references);
  Row("off the main thread", std::to_string(offMainThread.size()) + " (touches of a control by a worker)");
  PrintProblems("touched", offMainThread);
  Row("tasks left", std::to_string(tasksLeft) + " (background tasks not run)");
  Row("event-loop turns", std::to_string(run.turns) + " (" + demo::Counted(served, "task", "tasks") + " served) in " +
                              std::to_string(run.elapsed.count()) + " ms");
  std::string countsLine = CountsLine(counts);
  if (!countsLine.empty()) Row("plug-in's counts", countsLine);

  return references.empty() && offMainThread.empty() && tasksLeft == 0 && lost == 0 && exceptions == 0 &&
         (!options.windows || shown.agrees);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage(stderr);
    return 2;
  }

  demo::TraceEcho trace;
  simhost::Host host(options.hostVersion,
                     options.windows ? simhost::UserInterfaceKind::kWin32 : simhost::UserInterfaceKind::kInMemory);
  try {
    host.Load();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellimore_demo: %s\n", error.what());
    return 2;
  }
  trace.Forward();
  std::optional<int32_t> api = host.RegisteredPluginVersion();
  std::printf("Pellimore " PELLIMORE_BUILD_VERSION " demo: host version %s, plug-in interface %s, registered as %s\n",
              options.hostVersionText.c_str(), api ? std::to_string(*api).c_str() : "(none)",
              RegistrationSummary(host.Registered()).c_str());
  bool traceAsked = std::getenv("KZRDEBUG") != nullptr;
  if (!traceAsked) std::printf("(set KZRDEBUG=1 to see the plug-in's trace)\n");

  demo::Scene scene = demo::CreateScene(host);
  // The trace shares the terminal, so with it the frame is not redrawn in
  // place.
  demo::TerminalView view(!traceAsked);
  demo::Driver driver(host, scene);
  demo::PlugInCounts counts(host);
  Run run;
  bool caughtUp = true;
  if (options.flood) {
    demo::FloodResult flood = demo::RunFlood(host, scene, driver, counts, options.windows, trace);
    run.workerThreads = flood.rounds;
    run.turns = flood.turns;
    run.served = flood.served;
    run.elapsed = flood.elapsed;
    caughtUp = flood.caughtUp;
  } else {
    run = RunEventLoop(host, options, scene, driver, view, trace);
  }

  bool ok = Summarise(host, options, scene, driver, counts, run) && caughtUp;
  std::printf("Result: %s\n", ok ? "OK" : "FAILED");
  std::fflush(stdout);
  return ok ? 0 : 1;
}
