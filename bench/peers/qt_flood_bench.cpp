// The flood (bench/flood.h) through Qt 6's queued invocation, written as a
// Qt program would: a worker calls QMetaObject::invokeMethod(object,
// lambda, Qt::QueuedConnection) for every change, the lambda setting the
// value or the text (a QString made on the worker) on an object of the main
// thread, or repainting a cell of a list box (whose data the worker wrote
// first), each change shown costing about a microsecond; the main thread
// turns QCoreApplication::processEvents() every millisecond. Named after the
// event dispatcher Qt picked (QtQueued, or QtQueuedNoGlib with QT_NO_GLIB=1).
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "event_loop.h"
#include "flood_benchmark.h"
#include "qt_loop.h"

namespace {

// A progress bar or a label of the main thread.
struct Widget : QObject {
  int64_t value = -1;
  QString text;
  uint64_t received = 0;
  uint64_t sum = 0;

  void SetValue(int64_t newValue) {
    value = newValue;
    Repainted(newValue);
  }
  void SetText(const QString& newText) {
    text = newText;
    Repainted(0);
  }
  void Repainted(int64_t added) {
    ++received;
    sum += static_cast<uint64_t>(added);
    flood::Repaint();
  }
};

// A list box of the main thread.
struct ListBox : QObject {
  flood::Cells cells;

  void RepaintCell(int cell) {
    cells.Repaint(cell);
    flood::Repaint();
  }
};

class QtSystem {
 public:
  void Post(int worker, int target, int64_t value) {
    (void)worker;
    if (flood::IsCell(target)) {
      const int cell = flood::CellOf(target);
      ListBox* listbox = &listbox_;
      listbox->cells.Write(cell, value);
      QMetaObject::invokeMethod(
          listbox, [listbox, cell] { listbox->RepaintCell(cell); }, Qt::QueuedConnection);
      return;
    }
    Widget* widget = &widgets_[target];
    if (flood::IsLabel(target)) {
      QString text = QString::number(value);
      QMetaObject::invokeMethod(
          widget, [widget, text] { widget->SetText(text); }, Qt::QueuedConnection);
    } else {
      QMetaObject::invokeMethod(
          widget, [widget, value] { widget->SetValue(value); }, Qt::QueuedConnection);
    }
  }
  void Finish(int worker) { (void)worker; }
  void Turn() { QCoreApplication::processEvents(); }
  int64_t Pending(int64_t made) const { return flood::Undelivered(widgets_, listbox_.cells, made); }
  int64_t Shown(int target) const {
    if (flood::IsCell(target)) return listbox_.cells.Shown(flood::CellOf(target));
    const Widget& widget = widgets_[target];
    if (widget.received == 0) return -1;
    return flood::IsLabel(target) ? widget.text.toLongLong() : widget.value;
  }
  std::string Problem(const flood::Sent& sent) const { return flood::DeliveryProblem(widgets_, listbox_.cells, sent); }

 private:
  Widget widgets_[flood::kSharedTargets];
  ListBox listbox_;
};

}  // namespace

void peers::RegisterBenchmarks() {
  flood::RegisterFlood(QueuedSubject(), flood::kShortTexts, [](int, int64_t) { return std::make_unique<QtSystem>(); });
}
