// The flood (bench/flood.h) through GLib's idle sources, written as a GLib
// program would: a worker calls g_idle_add for every change with a small
// record of the target and the value (the text as a string made on the
// worker, or the cell of a list box whose data the worker wrote first),
// which the callback shows on the main thread, a "repaint" costing about a
// microsecond, and frees; the main thread, which owns the default main
// context, turns g_main_context_iteration every millisecond.
#include <glib.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "event_loop.h"
#include "flood_benchmark.h"

namespace {

struct Widget {
  int64_t value = -1;
  gchar* text = nullptr;
  uint64_t received = 0;
  uint64_t sum = 0;
};

struct Change {
  Widget* widget;       // a bar or a label, or null for a cell
  flood::Cells* cells;  // for a cell
  int cell;
  int64_t value;
  gchar* text;  // for a label; the widget takes it
};

gboolean Show(gpointer data) {
  Change* change = static_cast<Change*>(data);
  if (Widget* widget = change->widget) {
    if (change->text != nullptr) {
      g_free(widget->text);
      widget->text = change->text;
    } else {
      widget->value = change->value;
      widget->sum += static_cast<uint64_t>(change->value);
    }
    ++widget->received;
  } else {
    change->cells->Repaint(change->cell);
  }
  flood::Repaint();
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
    change->widget = nullptr;
    change->cells = &cells_;
    change->cell = -1;
    change->value = value;
    change->text = nullptr;
    if (flood::IsCell(target)) {
      change->cell = flood::CellOf(target);
      cells_.Write(change->cell, value);
    } else {
      change->widget = &widgets_[target];
      if (flood::IsLabel(target)) change->text = g_strdup_printf("%" G_GINT64_FORMAT, static_cast<gint64>(value));
    }
    g_idle_add(Show, change);
  }
  void Finish(int worker) { (void)worker; }
  void Turn() { g_main_context_iteration(nullptr, FALSE); }
  int64_t Pending(int64_t made) const { return flood::Undelivered(widgets_, cells_, made); }
  int64_t Shown(int target) const {
    if (flood::IsCell(target)) return cells_.Shown(flood::CellOf(target));
    const Widget& widget = widgets_[target];
    if (widget.received == 0) return -1;
    return flood::IsLabel(target) ? g_ascii_strtoll(widget.text, nullptr, 10) : widget.value;
  }
  std::string Problem(const flood::Sent& sent) const { return flood::DeliveryProblem(widgets_, cells_, sent); }

 private:
  Widget widgets_[flood::kSharedTargets];
  flood::Cells cells_;
};

}  // namespace

void peers::RegisterBenchmarks() {
  flood::RegisterFlood("GLibIdle", flood::kShortTexts, [](int, int64_t) { return std::make_unique<GLibSystem>(); });
}
