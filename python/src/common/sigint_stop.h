#pragma once

// Ctrl-C during a library call that runs without the GIL. Python's own SIGINT handler only notes the signal
// for the interpreter, which looks at it between bytecodes: it cannot stop C++ work, and would raise
// KeyboardInterrupt after the call had finished, whether its work was written or not. While stoppable()
// runs its work, SIGINT instead asks the library to stop (velmora/interruption.h): the work ends at its
// next safe point, leaving its store as it was, and KeyboardInterrupt is raised (with the library's failure
// as its context). Work that had passed its last safe point (a store whose new metadata is in place)
// completes and returns normally; the signal is then spent.
//
// Only on the main thread, and only while Python's default SIGINT handler is installed: a program that
// handles SIGINT itself keeps its handler, and other threads leave signals to the main thread.

#include <exception>
#include <utility>

#include <pybind11/pybind11.h>

#include "velmora/interruption.h"

namespace velmora::python {

namespace py = pybind11;

// Routes SIGINT to the library for its lifetime, where it may. REQUIRES: the GIL is held.
class SigintStop {
 public:
  SigintStop();
  ~SigintStop();
  SigintStop(const SigintStop&) = delete;
  SigintStop& operator=(const SigintStop&) = delete;

  // Called in a catch block of the work's failure: throws KeyboardInterrupt when SIGINT came meanwhile,
  // and the failure otherwise. REQUIRES: the GIL is held.
  [[noreturn]] void failed() const;

 private:
  InterruptibleRun run_;  // a SIGINT before the library's own work starts still counts
  bool installed_ = false;
};

// Runs `work` without the GIL, SIGINT stopping it as described above; returns its result.
template <typename Work>
auto stoppable(Work&& work) -> decltype(work()) {
  SigintStop stop;
  try {
    py::gil_scoped_release release;
    return std::forward<Work>(work)();
  } catch (...) {
    stop.failed();
  }
}

}  // namespace velmora::python
