/*
 * Turns C++ exceptions into Python exception objects. translated rethrows the exception_ptr and
 * picks the Python class from the first catch clause that matches. with_cause walks the C++ cause
 * back through python_exception, so every link of a chain is translated and noted the same way.
 * add_notes appends English notes. register_error_translation installs a pybind11 translator that
 * raises the resulting object.
 */
#include "common/errors.h"

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "common/messages.h"
#include "common/python_stop.h"
#include "common/values.h"
#include "velmora/backtest/data_warnings.h"
#include "velmora/backtest/result_values.h"
#include "velmora/backtest/store_build.h"
#include "velmora/backtest/store_check.h"
#include "velmora/errors.h"
#include "velmora/failure_sentences.h"
#include "velmora/interruption.h"
#include "velmora/store_lock.h"

namespace velmora::python {

namespace {

// The module is imported on every call; a name it lacks raises error_already_set from attr.
py::object exception_class(const char* name) { return py::module_::import("velmora.exceptions").attr(name); }

// The built-in exception types are not owned here, so the reference is borrowed and its count
// raised, not stolen.
py::object builtin(PyObject* kind) { return py::reinterpret_borrow<py::object>(kind); }

// The failure that `error` was raised because of, or null.
std::exception_ptr nested_cause(const std::exception& error) {
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr())
    return nested->nested_ptr();
  if (const auto* network = dynamic_cast<const NetworkError*>(&error)) return network->cause();
  return nullptr;
}

// True when `code` is an operating-system error number; the codes of other libraries (the zip library's,
// the transfer library's) share the integer type but not the meaning.
bool is_os_error(const std::error_code& code) {
  return code.category() == std::generic_category() || code.category() == std::system_category();
}

// This recurses through python_exception, so a nested chain A → B → C becomes A.__cause__ = B,
// B.__cause__ = C.
py::object with_cause(py::object exception, const std::exception& error) {
  if (std::exception_ptr cause = nested_cause(error)) exception.attr("__cause__") = python_exception(cause);
  return exception;
}

// The Python exception for `error`, without notes.
py::object translated(std::exception_ptr error) {
  // Order matters because the first matching clause wins. PythonStop derives from
  // InterruptedError, so it must come before that clause: otherwise a KeyboardInterrupt would
  // return as a new InterruptionError instead of the original object.
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    // A Python exception that crossed C++ comes back as the same object, with no cause added.
    return e.value();
  } catch (PythonStop& e) {
    return e.error().value();
  } catch (const NoFactorServiceError&) {
    // what() is replaced by a message naming the Python call that installs a factor service.
    return exception_class("VelmoraError")(messages::NO_FACTOR_SERVICE);
  } catch (const StoreLockedError& e) {
    return with_cause(exception_class("StoreLockedError")(e.what(), e.pid()), e);
  } catch (const InterruptedError& e) {
    return with_cause(exception_class("InterruptionError")(e.what()), e);
  } catch (const NetworkError& e) {
    return with_cause(exception_class("NetworkError")(e.what()), e);
  } catch (const backtest::DataWarningsError& e) {
    // Each warning becomes its dict through result_value and to_python, so .warnings is a list of
    // plain dicts.
    py::object warnings = to_python(backtest::result_value(e.warnings()));
    return with_cause(exception_class("DataWarningsError")(e.what(), warnings), e);
  } catch (const backtest::StoreCheckError& e) {
    const Value check = backtest::check_to_value(e.check());
    py::object findings = to_python(check.at("findings")), summary = to_python(check.at("summary"));
    return with_cause(exception_class("StoreCheckError")(e.what(), findings, summary), e);
  } catch (const backtest::EmptyBuildError& e) {
    return with_cause(exception_class("EmptyBuildError")(e.what()), e);
  } catch (const VelmoraError& e) {
    return with_cause(exception_class("VelmoraError")(e.what()), e);
  } catch (const HttpError& e) {
    return with_cause(exception_class("HttpError")(e.what(), e.status()), e);
  } catch (const TransportError& e) {
    return with_cause(builtin(PyExc_ConnectionError)(e.what()), e);
  } catch (const TypeError& e) {
    return with_cause(builtin(PyExc_TypeError)(e.what()), e);
  } catch (const ValueError& e) {
    return with_cause(builtin(PyExc_ValueError)(e.what()), e);
  } catch (const KeyError& e) {
    return with_cause(builtin(PyExc_KeyError)(e.what()), e);
  } catch (const Error& e) {
    return with_cause(exception_class("VelmoraError")(e.what()), e);
  } catch (const py::builtin_exception& e) {
    // set_error puts the exception into Python's error indicator, and error_already_set fetches it
    // back out as an object, clearing the indicator.
    e.set_error();
    return py::error_already_set().value();
  } catch (const std::filesystem::filesystem_error& e) {
    // The two-argument form fills errno and strerror. The filename is set only when the error
    // names a path.
    py::object exception = builtin(PyExc_OSError)(e.code().value(), e.what());
    if (!e.path1().empty()) exception.attr("filename") = py::str(e.path1().string());
    return with_cause(std::move(exception), e);
  } catch (const std::system_error& e) {
    // A code of another category would be misread as an errno, so it becomes RuntimeError.
    if (!is_os_error(e.code())) return with_cause(builtin(PyExc_RuntimeError)(e.what()), e);
    return with_cause(builtin(PyExc_OSError)(e.code().value(), e.what()), e);
  } catch (const std::bad_alloc& e) {
    return builtin(PyExc_MemoryError)(e.what());
  } catch (const std::exception& e) {
    return with_cause(builtin(PyExc_RuntimeError)(e.what()), e);
  } catch (...) {
    // An exception not derived from std::exception carries no message to pass on.
    return builtin(PyExc_RuntimeError)("unknown C++ exception");
  }
}

// The English sentence for a fixed text of the SDK, and the Python way out of a refused empty build, as
// notes (PEP 678): str(exception) stays the library's message.
void add_notes(py::object& exception, std::exception_ptr error) {
  // The same first-match rule applies. An EmptyBuildError gets only the allow_empty note and never
  // reaches the sentence lookup.
  try {
    std::rethrow_exception(error);
  } catch (const backtest::EmptyBuildError&) {
    exception.attr("add_note")(messages::ALLOW_EMPTY_NOTE);
  } catch (const Error& e) {
    // english_sentence answers empty for a text it does not know, and then no note is added.
    if (std::string sentence = english_sentence(e.what()); !sentence.empty()) exception.attr("add_note")(sentence);
  } catch (...) {
    // Python's own exceptions and the system's carry no fixed text of the SDK
  }
}

}  // namespace

py::object python_exception(std::exception_ptr error) {
  py::object exception = translated(error);
  add_notes(exception, error);
  return exception;
}

void register_error_translation() {
  // pybind11 runs translators with the GIL held, which python_exception requires.
  py::register_exception_translator([](std::exception_ptr error) {
    if (!error) return;
    // An exception not derived from std::exception escapes this lambda and goes on to pybind11's
    // other translators.
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      // restore makes the original Python exception the current error again, with its traceback.
      e.restore();
    } catch (PythonStop& e) {
      e.error().restore();
    } catch (const py::builtin_exception&) {
      // Rethrowing hands it to the next translator, which is pybind11's default.
      throw;  // pybind11's own kinds (StopIteration, IndexError, ...) keep its translation
    } catch (const std::exception&) {
      py::object exception = python_exception(error);
      // The instance is raised with its own type, so Python sees this exact object with its
      // __cause__ and notes intact.
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    }
  });
}

}  // namespace velmora::python
