// import_frames and FrameFactorService: frames held in memory into a factor database, through the checks of
// import_files.

#include "velmora/backtest/frame_import.h"

#include <deque>
#include <iterator>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/messages.h"
#include "common/values.h"
#include "prepare/prepare_bindings.h"
#include "velmora/backtest/frame_factor_service.h"
#include "velmora/backtest/result_values.h"
#include "velmora/errors.h"

namespace velmora::python {

namespace {

// An object cell as a text: None an empty cell, any other object its str().
std::string cell_text(py::handle cell) {
  // Turns Python frames into backtest::Frame values and imports them, either once through
  // import_frames or into a FrameFactorService that keeps the result. frames_of walks each (name,
  // layout, factor, columns) tuple, and frame_column picks a cell form for each column. A (codes,
  // texts) tuple goes to coded_cells, an object array goes to coded_objects, and any other array
  // becomes float64 numbers. When the caller passes a contiguous, aligned array of the exact
  // dtype, the cells are spans into its buffer rather than new vectors, so the caller's objects
  // back the import while it runs with the GIL released. Both entry points build their options
  // with import_options and answer with report_with_warnings. Here, None becomes the empty text.
  if (cell.is_none()) return {};
  // A str converts straight to its UTF-8 text. Any other object, such as a number or a date, takes
  // its str(), so the float 1.5 becomes "1.5".
  if (PyUnicode_Check(cell.ptr())) return cell.cast<std::string>();
  return py::str(cell).cast<std::string>();
}

// Coded cells from (codes, texts): int32 codes read where they are when the caller's tuple holds them as a
// contiguous array, converted once otherwise.
backtest::CodedCells coded_cells(const std::string& name, const py::tuple& pair) {
  backtest::CodedCells coded;
  // Category i is the text of code i, in the order the caller's texts list gives. Codes are not
  // range-checked here.
  for (py::handle text : pair[1]) coded.categories.push_back(cell_text(text));
  py::handle given = pair[0];
  constexpr int ALIGNED = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
  py::array array = py::array::ensure(given);
  // ensure may build a new array, for instance from a list. The pointer comparison accepts only
  // the caller's own object, whose buffer the tuple keeps alive, so a span into it stays valid for
  // the call.
  if (array && array.ptr() == given.ptr() && py::isinstance<py::array_t<std::int32_t>>(array) && array.ndim() == 1 &&
      (array.flags() & py::array::c_style) && (array.flags() & ALIGNED)) {
    coded.codes = std::span<const std::int32_t>(static_cast<const std::int32_t*>(array.data()),
                                                static_cast<std::size_t>(array.size()));
    return coded;
  }
  // forcecast accepts other numeric dtypes, such as int64, and converts them once. A 2-D array
  // fails the ndim test and raises TypeError.
  auto codes = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>::ensure(given);
  if (!codes || codes.ndim() != 1) throw TypeError("the codes of column " + name + messages::CODES_NOT_INTEGER_ROW);
  coded.codes = std::vector<std::int32_t>(codes.data(), codes.data() + codes.size());
  return coded;
}

// An object array as coded cells. A str cell is looked up by its UTF-8 bytes, which Python holds for an ASCII
// text without a copy; a cell that is the previous row's object (pandas often shares one between rows) takes
// its code without a lookup. Any other object is read as cell_text reads it.
backtest::CodedCells coded_objects(const std::string& name, const py::array& array) {
  if (array.ndim() != 1) throw TypeError("the cells of column " + name + messages::CELLS_NOT_ONE_ROW);
  // The array is made C-contiguous, copied if it was strided, so the cells can be walked as a
  // plain run of object pointers.
  const py::array row = py::array::ensure(array, py::array::c_style);
  const auto* cells = static_cast<PyObject* const*>(row.data());
  const auto size = static_cast<std::size_t>(row.size());
  std::vector<std::int32_t> codes(size);
  // A vector would move its strings as it grows, and a short string moved that way leaves a view
  // into freed storage. A deque never moves the elements already in it.
  std::deque<std::string> texts;  // stable: the keys of code_of view them
  std::unordered_map<std::string_view, std::int32_t> code_of;
  PyObject* previous = nullptr;
  std::int32_t previous_code = 0;
  std::string made;
  for (std::size_t i = 0; i < size; ++i) {
    PyObject* cell = cells[i];
    // The comparison is by object identity, not by text. For cells [a, a, b, a] with a and b
    // distinct str objects, lookups happen at rows 0, 2 and 3, and the codes come out [0, 0, 1,
    // 0].
    if (cell != previous) {
      previous = cell;
      std::string_view text;
      Py_ssize_t length = 0;
      // The UTF-8 pointer belongs to the str object, which the row array keeps alive, so the view
      // stays valid while this loop uses it.
      const char* utf8 = PyUnicode_Check(cell) ? PyUnicode_AsUTF8AndSize(cell, &length) : nullptr;
      if (utf8) {
        text = std::string_view(utf8, static_cast<std::size_t>(length));
      } else {
        // A null pointer from a str means conversion failed and left a Python exception pending;
        // that exception is raised rather than read as text. A non-str cell leaves no error set
        // and falls through to cell_text.
        if (PyErr_Occurred()) throw py::error_already_set();
        made = cell_text(cell);
        // made is overwritten on the next new cell. That is harmless because any key kept in
        // code_of is the copy placed in texts, never made itself.
        text = made;
      }
      auto found = code_of.find(text);
      if (found == code_of.end()) {
        texts.emplace_back(text);
        // Each new text takes the next code, equal to its index in texts, so categories follow
        // first appearance. For ["x", "y", "x"] the codes are [0, 1, 0] and the categories are
        // ["x", "y"]. None joins as the empty text, sharing one category with any empty str.
        found = code_of.emplace(texts.back(), static_cast<std::int32_t>(texts.size() - 1)).first;
      }
      previous_code = found->second;
    }
    codes[i] = previous_code;
  }
  backtest::CodedCells coded;
  coded.codes = std::move(codes);
  // The strings are moved out of texts, which leaves code_of's views dangling, but code_of is not
  // used after this point.
  coded.categories.assign(std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end()));
  return coded;
}

// A column's cells: a numeric numpy array as numbers (a float64 one without a copy), an object array as texts
// (see cell_text) coded by coded_objects, a (codes, texts) tuple as coded cells.
backtest::FrameColumn frame_column(const std::string& name, py::handle values) {
  backtest::FrameColumn column{name, {}};
  // The tuple test comes first so that a (codes, texts) pair is never handed to array::ensure and
  // read as an array.
  if (py::isinstance<py::tuple>(values)) {
    column.cells = coded_cells(name, py::reinterpret_borrow<py::tuple>(values));
    return column;
  }
  py::array array = py::array::ensure(values);
  if (!array) throw TypeError("the cells of column " + name + " must be an array");
  // Integer and bool arrays take this branch and become float64 numbers below. Only dtype kind 'O'
  // is read as texts.
  if (array.dtype().kind() != 'O') {
    // A float64 row the caller's list holds is read where it is: the list outlives the call.
    constexpr int ALIGNED = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    // The same identity, dtype, shape and alignment test as in coded_cells. An int64 row fails the
    // dtype test and is converted once into a vector.
    if (array.ptr() == values.ptr() && py::isinstance<py::array_t<double>>(array) && array.ndim() == 1 &&
        (array.flags() & py::array::c_style) && (array.flags() & ALIGNED)) {
      column.cells = std::span<const double>(static_cast<const double*>(array.data()),
                                             static_cast<std::size_t>(array.size()));
      return column;
    }
    auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!numbers || numbers.ndim() != 1) throw TypeError("the cells of column " + name + " must be one numeric row");
    column.cells = std::vector<double>(numbers.data(), numbers.data() + numbers.size());
    return column;
  }
  column.cells = coded_objects(name, array);
  return column;
}

// (name, layout, factor, [(column name, cells), ...]) for each frame.
std::vector<backtest::Frame> frames_of(const py::list& frames) {
  std::vector<backtest::Frame> out;
  for (py::handle item : frames) {
    auto parts = item.cast<py::tuple>();
    backtest::Frame frame;
    frame.name = parts[0].cast<std::string>();
    const auto layout = backtest::import_layout_named(parts[1].cast<std::string>());
    // An unknown layout raises before this frame's columns are read. Frames converted earlier are
    // dropped with out, and nothing has been written yet.
    if (!layout) throw ValueError("layout must be " + backtest::import_layout_choices(false) + ": " +
                                     parts[1].cast<std::string>());
    frame.layout = *layout;
    frame.factor = parts[2].cast<std::string>();
    for (py::handle column : parts[3].cast<py::list>()) {
      auto pair = column.cast<py::tuple>();
      // Columns keep the order the caller listed them in.
      frame.columns.push_back(frame_column(pair[0].cast<std::string>(), pair[1]));
    }
    out.push_back(std::move(frame));
  }
  return out;
}

// The report's dict, with "warnings": the report as data warnings.
py::dict report_with_warnings(const backtest::ImportReport& report,
                              const std::vector<backtest::DataWarning>& warnings) {
  py::dict result = to_python(backtest::result_value(report));
  result["warnings"] = to_python(backtest::result_value(warnings));
  return result;
}

}  // namespace

void bind_frame_import(py::module_& m) {
  using namespace pybind11::literals;
  // The import must come before the py::class_ below, which names FactorService as its base.
  py::module_::import("velmora.singleton");  // registers the FactorService base
  m.def(
      "import_frames",
      [](const std::filesystem::path& database, const py::list& frames, const std::map<std::string, std::string>& map,
         const std::string& id_column, const std::string& date_column, const std::string& date_format,
         bool dividend_per_share, bool split_as_ratio, bool skip_bad, bool dry_run) {
        const backtest::ImportOptions options = import_options(map, id_column, date_column, date_format,
                                                               dividend_per_share, split_as_ratio, skip_bad, dry_run);
        // frames_of reads Python objects, so it must finish before the GIL is released.
        const std::vector<backtest::Frame> tables = frames_of(frames);
        backtest::ImportReport report;
        std::vector<backtest::DataWarning> warnings;
        {
          py::gil_scoped_release release;
          report = backtest::import_frames(database, tables, options);
          // The warnings are derived from the report inside the same released block, so none of
          // the C++ work holds the GIL.
          warnings = backtest::import_warnings(report);
        }
        return report_with_warnings(report, warnings);
      },
      "database"_a, "frames"_a, py::kw_only(), "map"_a = std::map<std::string, std::string>{},
      "id_column"_a = "order_book_id", "date_column"_a = "date", "date_format"_a = "", "dividend_per_share"_a = false,
      "split_as_ratio"_a = false, "skip_bad"_a = false, "dry_run"_a = false,
      "import_frames(database, frames, *, map={}, id_column='order_book_id', date_column='date', date_format='', "
      "dividend_per_share=False, split_as_ratio=False, skip_bad=False, dry_run=False)\n--\n\n"
      "Imports frames given as (name, layout, factor, [(column, cells), ...]) into the factor database with the "
      "checks of import_files; cells are a numeric numpy array, an object array of texts (None: empty) or a "
      "tuple (int32 codes, texts) where code -1 is empty. "
      "Returns import_files' report with 'warnings' added: the problems by kind with count and first example, "
      "and the notes.");

  // The service's constructor runs the import with dry_run forced to false, so its private
  // database always receives the written rows.
  py::class_<backtest::FrameFactorService, FactorService, std::shared_ptr<backtest::FrameFactorService>>(
      m, "FrameFactorService",
      "Answers factor and index queries from frames imported with the checks of import_files into a private "
      "database, removed with the service; frames with a problem are refused (DataWarningsError) unless "
      "skip_bad.")
      .def(py::init([](const py::list& frames, const std::map<std::string, std::string>& map,
                       const std::string& id_column, const std::string& date_column, const std::string& date_format,
                       bool dividend_per_share, bool split_as_ratio, bool skip_bad) {
             const backtest::ImportOptions options = import_options(
                 map, id_column, date_column, date_format, dividend_per_share, split_as_ratio, skip_bad, false);
             const std::vector<backtest::Frame> tables = frames_of(frames);
             // The release lasts until the lambda returns, covering the whole import inside the
             // constructor. The frames list still holds the arrays that any spans in tables point
             // into.
             py::gil_scoped_release release;
             return std::make_shared<backtest::FrameFactorService>(tables, options);
           }),
           "frames"_a, py::kw_only(), "map"_a = std::map<std::string, std::string>{}, "id_column"_a = "order_book_id",
           "date_column"_a = "date", "date_format"_a = "", "dividend_per_share"_a = false, "split_as_ratio"_a = false,
           "skip_bad"_a = false,
           "__init__(self, frames, *, map={}, id_column='order_book_id', date_column='date', date_format='', "
           "dividend_per_share=False, split_as_ratio=False, skip_bad=False)\n--\n\n")
      .def_property_readonly(
          "report",
          [](const backtest::FrameFactorService& self) { return report_with_warnings(self.report(), self.warnings()); },
          "The import's report as import_frames answers it.")
      .def_property_readonly("database", &backtest::FrameFactorService::database, "The private database's path.");
}

}  // namespace velmora::python
