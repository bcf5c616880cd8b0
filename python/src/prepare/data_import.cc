// import_files: a user's own CSV files into a factor database, checked on the way in.

#include "velmora/backtest/data_import.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/values.h"
#include "prepare/prepare_bindings.h"
#include "velmora/backtest/result_values.h"
#include "velmora/errors.h"

namespace velmora::python {

// Exposes import_files to Python. The keyword arguments are gathered into an ImportOptions by
// import_options, a helper the frame import also uses. The layout name is then resolved and the
// factor is set before backtest::import_files runs. The GIL is released only for the import itself
// and is retaken before the report becomes a Python dict through result_value and to_python. A
// layout name that import_layout_named does not know raises ValueError before any file is read.
backtest::ImportOptions import_options(const std::map<std::string, std::string>& map, const std::string& id_column,
                                       const std::string& date_column, const std::string& date_format,
                                       bool dividend_per_share, bool split_as_ratio, bool skip_bad, bool dry_run) {
  backtest::ImportOptions options;
  // The std::map hands its pairs over in key order, and its keys are already unique, so
  // options.map never receives two entries for one source name.
  options.map.assign(map.begin(), map.end());
  options.id_column = id_column;
  options.date_column = date_column;
  options.date_format = date_format;
  options.dividend_per_share = dividend_per_share;
  options.split_as_ratio = split_as_ratio;
  options.skip_bad = skip_bad;
  // The frame service always passes false here, so only import_files and import_frames can make a
  // run that writes nothing.
  options.dry_run = dry_run;
  return options;
}

void bind_data_import(py::module_& m) {
  using namespace pybind11::literals;
  m.def(
      "import_files",
      [](const std::filesystem::path& database, const std::vector<std::filesystem::path>& inputs,
         const std::string& layout, const std::string& factor, const std::map<std::string, std::string>& map,
         const std::string& id_column, const std::string& date_column, const std::string& date_format,
         bool dividend_per_share, bool split_as_ratio, bool skip_bad, bool dry_run) {
        backtest::ImportOptions options = import_options(map, id_column, date_column, date_format, dividend_per_share,
                                                         split_as_ratio, skip_bad, dry_run);
        auto named = backtest::import_layout_named(layout);
        // The check runs while the GIL is held, so an unknown name becomes a Python ValueError
        // whose message lists the accepted names from import_layout_choices.
        if (!named) throw ValueError("layout must be " + backtest::import_layout_choices() + ": " + layout);
        // Layout and factor are set after import_options because that helper takes neither. The
        // frame road carries both per frame, which is how the helper can be shared.
        options.layout = *named;
        options.factor = factor;
        backtest::ImportReport report;
        {
          // From here to the closing brace, other Python threads may run. The import sees only the
          // C++ values built above, and the GIL comes back before to_python builds objects.
          py::gil_scoped_release release;
          report = backtest::import_files(database, inputs, options);
        }
        return to_python(backtest::result_value(report));
      },
      "database"_a, "inputs"_a, py::kw_only(), "layout"_a = "auto", "factor"_a = "",
      "map"_a = std::map<std::string, std::string>{}, "id_column"_a = "order_book_id", "date_column"_a = "date",
      "date_format"_a = "", "dividend_per_share"_a = false, "split_as_ratio"_a = false, "skip_bad"_a = false,
      "dry_run"_a = false,
      "import_files(database, inputs, *, layout='auto', factor='', map={}, id_column='order_book_id', "
      "date_column='date', date_format='', dividend_per_share=False, split_as_ratio=False, skip_bad=False, "
      "dry_run=False)\n--\n\n"
      "Imports CSV files into the factor database (created when absent), checking every row; with any problem "
      "nothing is written unless skip_bad. Each file is read as its own header shows; id_column, date_column "
      "and map apply to the files that have those columns, and one that names no column of any file is a "
      "ValueError (as is a database path holding no SQLite database). Returns the report as a dict, as "
      "`velmora-backtest import --json` prints it: files (path, layout, detected, records, id_column, "
      "date_column, mapped), problems (file, line, column, value, problem), problem_count, new_rows, "
      "replaced_rows, repeated_rows, index_rows, instruments, factor_rows, first_date, last_date, notes, "
      "written.");
}

}  // namespace velmora::python
