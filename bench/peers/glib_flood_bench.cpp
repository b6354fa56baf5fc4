// The flood (bench/flood.h) through GLib's idle sources, written as a GLib
// program would: a worker calls g_idle_add for every change with a small
// record of the target and the value (the text as a string made on the
// worker), which the callback shows on the main thread, a "repaint" costing
// about a microsecond, and frees; the main thread, which owns the default
// main context, turns g_main_context_iteration every millisecond.
#include <glib.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "benchmark_main.h"
#include "flood_benchmark.h"
#include "glib_loop.h"

namespace {

struct Widget {
  int64_t value = -1;
  gchar* text = nullptr;
  uint64_t received = 0;
  uint64_t sum = 0;
};

struct Change {
  Widget* widget;
  int64_t value;
  gchar* text;  // for a label; the widget takes it
};

gboolean Show(gpointer data) {
  Change* change = static_cast<Change*>(data);
  Widget* widget = change->widget;
  if (change->text != nullptr) {
    g_free(widget->text);
    widget->text = change->text;
  } else {
    widget->value = change->value;
    widget->sum += static_cast<uint64_t>(change->value);
  }
  ++widget->received;
  flood::Spin(flood::kRepaintNanoseconds);
  g_free(change);
  return G_SOURCE_REMOVE;
}

class GLibSystem {
 public:
  GLibSystem() = default;
  GLibSystem(const GLibSystem&) = delete;
  GLibSystem& operator=(const GLibSystem&) = delete;
  ~GLibSystem() {
    for (Widget& widget : widgets_) g_free(widget.text);
  }

  void Post(int worker, int target, int64_t value) {
    (void)worker;
    Change* change = g_new(Change, 1);
    change->widget = &widgets_[target];
    change->value = value;
    change->text = flood::IsLabel(target) ? g_strdup_printf("%" G_GINT64_FORMAT, static_cast<gint64>(value)) : nullptr;
    g_idle_add(Show, change);
  }
  void Finish(int worker) { (void)worker; }
  void Turn() { g_main_context_iteration(nullptr, FALSE); }
  int64_t Pending(int64_t made) const { return flood::Undelivered(widgets_, made); }
  int64_t Shown(int target) const {
    const Widget& widget = widgets_[target];
    if (widget.received == 0) return -1;
    return flood::IsLabel(target) ? g_ascii_strtoll(widget.text, nullptr, 10) : widget.value;
  }
  std::string Problem(const flood::Sent& sent) const { return flood::DeliveryProblem(widgets_, sent); }

 private:
  Widget widgets_[flood::kTargets];
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> arguments = WithQuickDefaults(argc, argv);
  int count = 0;
  if (!InitializeBenchmarks(arguments, count)) return 1;
  if (!peers::OwnDefaultMainContext()) return 1;
  flood::RegisterFlood("GLibIdle", [](int, int64_t) { return std::make_unique<GLibSystem>(); });
  int status = RunBenchmarksCheckingErrors();
  g_main_context_release(g_main_context_default());
  return status;
}
