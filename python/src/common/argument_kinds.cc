/*
 * Checks Python values handed to the bindings and turns them into C++ strings and lists, or into
 * text for a later date parser. Each refusal throws TypeError built from the argument name, a
 * fixed message and the value's type name. The optional forms turn None into an empty result
 * before any kind check. date_argument rewrites integers, dates and numpy datetime64 into date
 * text and passes any other value through unchanged.
 */
#include "common/argument_kinds.h"

#include "common/messages.h"
#include "velmora/errors.h"

namespace velmora::python {

namespace {
[[noreturn]] void wrong_kind(py::handle value, const char* argument, const char* must_be) {
  // The three parts are joined with no separator, so each message constant must carry its own
  // spacing.
  throw TypeError(std::string(argument) + must_be + type_name(value));
}
// pandas.NaT is a datetime.datetime that has no date to format; like NaN, it is the one value that differs
// from itself, which tells it apart without importing pandas. (PyObject_RichCompareBool would take the
// identity shortcut, hence the full comparison.)
bool is_missing(py::handle value) {
  // PyObject_RichCompare returns a new reference, which is stolen here; null means Python raised,
  // and that error is rethrown.
  auto differs = py::reinterpret_steal<py::object>(PyObject_RichCompare(value.ptr(), value.ptr(), Py_NE));
  if (!differs) throw py::error_already_set();
  // PyObject_IsTrue returns -1 when the truth test itself raises.
  const int truth = PyObject_IsTrue(differs.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}
}  // namespace

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

std::string require_text(py::handle value, const char* argument) {
  if (!PyUnicode_Check(value.ptr())) wrong_kind(value, argument, messages::MUST_BE_TEXT);
  return value.cast<std::string>();
}

std::optional<std::string> optional_text(py::handle value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) wrong_kind(value, argument, messages::MUST_BE_TEXT_OR_NONE);
  return value.cast<std::string>();
}

py::object date_argument(py::handle value, const char* argument) {
  PyObject* raw = value.ptr();
  // This test must come before the Integral one, since bool is a subclass of int and would
  // otherwise become "1" or "0".
  if (PyBool_Check(raw)) return py::reinterpret_borrow<py::object>(value);  // True is no date
  // Going through int also covers numpy integers: 20240102 becomes the text "20240102".
  if (py::isinstance(value, py::module_::import("numbers").attr("Integral"))) return py::str(py::int_(py::reinterpret_borrow<py::object>(value)));
  py::module_ datetime = py::module_::import("datetime");
  // datetime.datetime subclasses date, so both land here; date(2024, 1, 2) gives "20240102".
  if (py::isinstance(value, datetime.attr("date"))) {
    if (is_missing(value)) throw TypeError(std::string(argument) + messages::NAT_IS_NO_DATE);
    return value.attr("strftime")("%Y%m%d");
  }
  py::module_ numpy = py::module_::import("numpy");
  if (py::isinstance(value, numpy.attr("datetime64"))) {
    if (numpy.attr("isnat")(value).cast<bool>()) throw TypeError(std::string(argument) + messages::NAT_IS_NO_DATE);
    // Unit "D" gives dashed text such as "2024-01-02", unlike the date branch above.
    return numpy.attr("datetime_as_string")(value, py::arg("unit") = "D");
  }
  return py::reinterpret_borrow<py::object>(value);
}

void require_list(py::handle value, const char* argument) {
  if (!PyList_Check(value.ptr())) wrong_kind(value, argument, messages::MUST_BE_LIST);
}

std::vector<std::string> require_text_list(py::handle value, const char* argument) {
  require_list(value, argument);
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(PyList_GET_SIZE(value.ptr())));
  // The first item that is not text throws, and the message names that item's type, not the
  // list's.
  for (py::handle item : value) {
    if (!PyUnicode_Check(item.ptr())) wrong_kind(item, argument, messages::MUST_HOLD_TEXTS);
    texts.push_back(item.cast<std::string>());
  }
  return texts;
}

std::optional<std::vector<std::string>> optional_text_list(py::handle value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  if (!PyList_Check(value.ptr())) wrong_kind(value, argument, messages::MUST_BE_LIST_OR_NONE);
  return require_text_list(value, argument);
}

void require_dict(py::handle value, const char* argument) {
  if (!PyDict_Check(value.ptr())) wrong_kind(value, argument, messages::MUST_BE_DICT);
}

// Returns true for None so the caller can skip the value; it returns false only after confirming a
// dict.
bool none_or_dict(py::handle value, const char* argument) {
  if (value.is_none()) return true;
  if (!PyDict_Check(value.ptr())) wrong_kind(value, argument, messages::MUST_BE_DICT_OR_NONE);
  return false;
}

}  // namespace velmora::python
