/*
 * Wraps Python callables passed to store workflows into C++ observers and lock options that C++
 * may call from threads without the GIL. Each callable sits in a shared_ptr whose deleter takes
 * the GIL, so copies of the returned functions can be dropped anywhere. Each wrapper takes the GIL
 * only around the Python call, and None yields an empty holder, so no function is set.
 */
#include "common/workflow_options.h"

namespace velmora::python {

std::shared_ptr<py::object> held_callable(py::object callable) {
  if (callable.is_none()) return nullptr;
  // The deleter is what allows lambdas capturing `held` to be copied and destroyed on C++ threads:
  // the last release acquires the GIL before the reference is dropped.
  return std::shared_ptr<py::object>(new py::object(std::move(callable)), [](py::object* object) {
    py::gil_scoped_acquire gil;
    delete object;
  });
}

std::function<void(const std::string&)> text_progress(py::object progress) {
  std::shared_ptr<py::object> held = held_callable(std::move(progress));
  if (!held) return {};
  return [held](const std::string& text) {
    py::gil_scoped_acquire gil;
    (*held)(text);
  };
}

std::function<void(std::size_t, std::size_t)> counted_progress(py::object progress) {
  std::shared_ptr<py::object> held = held_callable(std::move(progress));
  if (!held) return {};
  return [held](std::size_t done, std::size_t total) {
    py::gil_scoped_acquire gil;
    (*held)(done, total);
  };
}

StoreLockOptions lock_options(bool wait, py::object waiting) {
  StoreLockOptions options;
  options.wait = wait ? LockWait::yes : LockWait::no;
  // With None, `options.waiting` stays empty.
  if (std::shared_ptr<py::object> held = held_callable(std::move(waiting))) {
    options.waiting = [held](pid_t holder) {
      py::gil_scoped_acquire gil;
      (*held)(holder);
    };
  }
  return options;
}

}  // namespace velmora::python
