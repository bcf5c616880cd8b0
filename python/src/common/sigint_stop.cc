#include "common/sigint_stop.h"

#include <atomic>
#include <csignal>

#include "common/errors.h"

namespace velmora::python {

namespace {

// Set by the handler; reset when a SigintStop installs it. Lock-free, as a signal handler stores to it.
std::atomic<bool> sigint_received{false};
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction python_handler {};  // the handler put back; guarded by the GIL
int installed_depth = 0;             // nested SigintStops install once; guarded by the GIL

void on_sigint(int) {
  sigint_received.store(true);
  request_interruption();
}

bool on_main_thread() {
  py::module_ threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

bool python_handles_sigint() {
  py::module_ signal = py::module_::import("signal");
  return signal.attr("getsignal")(signal.attr("SIGINT")).is(signal.attr("default_int_handler"));
}

}  // namespace

SigintStop::SigintStop() {
  if (!on_main_thread()) return;
  if (installed_depth > 0) {
    ++installed_depth;
    installed_ = true;
    return;
  }
  if (!python_handles_sigint()) return;
  struct sigaction ours {};
  ours.sa_handler = on_sigint;
  sigemptyset(&ours.sa_mask);
  sigint_received.store(false);
  if (sigaction(SIGINT, &ours, &python_handler) != 0) return;
  installed_depth = 1;
  installed_ = true;
}

SigintStop::~SigintStop() {
  if (!installed_ || --installed_depth > 0) return;
  sigaction(SIGINT, &python_handler, nullptr);
}

void SigintStop::failed() const {
  if (!installed_ || !sigint_received.load()) throw;
  py::object interrupt = py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)();
  interrupt.attr("__context__") = python_exception(std::current_exception());
  PyErr_SetObject(PyExc_KeyboardInterrupt, interrupt.ptr());
  throw py::error_already_set();
}

}  // namespace velmora::python
