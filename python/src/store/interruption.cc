// request_interruption / reset_interruption (velmora/interruption.h): another thread's way to stop the
// running store workflows at their next safe point, which then raise InterruptionError("interrupted").

#include "velmora/interruption.h"

#include <pybind11/pybind11.h>

#include "store/store_bindings.h"

namespace velmora::python {

void bind_interruption(py::module_& m) {
  m.def("request_interruption", &request_interruption,
        "request_interruption()\n--\n\nAsks the store workflows, builds, writes and downloads running now to "
        "stop at their next safe point: each raises velmora.exceptions.InterruptionError('interrupted') and "
        "leaves its store as it was. Call it from another thread (they run without the GIL). The request ends "
        "with the work it stopped: work started when none is running is not stopped by an earlier request.");
  m.def("reset_interruption", &reset_interruption,
        "reset_interruption()\n--\n\nWithdraws a request_interruption() at once, before the work it would stop "
        "reaches a safe point.");
}

}  // namespace velmora::python
