// BinaryPreparedDataStoreBase: the store base, writing payloads and loading them back as DataFrames.

#include "velmora/backtest/store_base.h"

#include "velmora/backtest/instrument_selection.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "common/argument_kinds.h"
#include "common/built_payload.h"
#include "common/sigint_stop.h"
#include "common/frames.h"
#include "common/messages.h"
#include "common/values.h"
#include "velmora/errors.h"
#include "store/store_bindings.h"

namespace velmora::python {

namespace {
// Copies a Python dict of dataset name to dtype text into an OrderedMap, in the dict's iteration
// order. Anything that is not a dict, and any key or value that is not text, is rejected with an
// error naming matrix_dtype. A dict cannot repeat a key, so each set call adds a new entry.
backtest::OrderedMap<std::string> dtype_map(py::handle matrix_dtype) {
  require_dict(matrix_dtype, "matrix_dtype");
  backtest::OrderedMap<std::string> out;
  for (auto [key, dtype] : py::reinterpret_borrow<py::dict>(matrix_dtype))
    out.set(require_text(key, "matrix_dtype"), require_text(dtype, "matrix_dtype"));
  return out;
}

// The inverse of dtype_map. It rebuilds a Python dict in the OrderedMap's order, so the
// matrix_dtype property lists datasets in the order they were given.
py::dict dtype_dict(const backtest::OrderedMap<std::string>& matrix_dtype) {
  py::dict out;
  for (const auto& [key, dtype] : matrix_dtype) out[py::str(key)] = py::str(dtype);
  return out;
}

// Implements load(): it turns every Python argument into C++ values, reads and optionally narrows
// the payload without the GIL, then builds the DataFrames with it held again.
py::object load_store(const backtest::BinaryPreparedDataStoreBase& store, py::handle start_date, py::handle end_date,
                      py::handle keys, bool mmap, const std::string& index, py::handle columns) {
  // The index kind is checked before any date is parsed or any file is read, so a bad value such
  // as 'int' fails at once.
  if (index != "text" && index != "datetime") throw ValueError(messages::INDEX_KIND + index);
  auto start = optional_text(date_argument(start_date, "start_date"), "start_date");
  auto end = optional_text(date_argument(end_date, "end_date"), "end_date");
  auto key_list = optional_text_list(keys, "keys");
  auto instruments = optional_text_list(columns, "columns");
  // Declared outside the release block, so the payload outlives it and is still there for the
  // conversion after the GIL is reacquired.
  std::optional<backtest::Payload> payload;
  {
    // Only C++ values are touched inside this block; all Python arguments were already converted
    // above, which is what makes releasing the GIL possible.
    py::gil_scoped_release release;
    payload = store.load(start, end, key_list, mmap);
    // Instruments are picked only when something was loaded and columns was given. columns=None
    // keeps every instrument, and an empty store still gives None.
    if (payload && instruments) payload = backtest::select_instruments(*payload, *instruments);
  }
  // Read without mapping, the cells are the frames' own memory: Python may write them.
  if (!payload) return py::none();
  // The access mode follows mmap: frames over mapped files are read-only, and frames over cells
  // read into memory are writeable.
  return to_python(*payload, mmap ? Access::read_only : Access::writeable,
                   index == "datetime" ? DateIndex::datetime : DateIndex::text);
}

}  // namespace

void bind_store_base(py::module_& m) {
  using backtest::BinaryPreparedDataStoreBase;
  using namespace pybind11::literals;
  // The class uses a shared_ptr holder, so Python objects of this class and its subclasses can be
  // cast to shared_ptr, as update_store's store_of does.
  py::class_<BinaryPreparedDataStoreBase, std::shared_ptr<BinaryPreparedDataStoreBase>>(
      m, "BinaryPreparedDataStoreBase",
      "A directory holding a payload as .npy files and a pickled metadata file. Loads give DataFrames that "
      "view the cells (with mmap, the mapped files) without copying.")
      .def(py::init([](const std::filesystem::path& store_dir, py::handle matrix_dtype, std::int64_t version,
                       const std::string& float_dtype) {
             // dtype_map runs in the constructor, so an invalid matrix_dtype fails before any
             // store object exists.
             return std::make_shared<BinaryPreparedDataStoreBase>(store_dir, dtype_map(matrix_dtype), version,
                                                                  float_dtype);
           }),
           "store_dir"_a, "matrix_dtype"_a, "version"_a, "float_dtype"_a,
           "__init__(self, store_dir, matrix_dtype, version, float_dtype)\n--\n\n")
      .def("__repr__",
           [](py::handle self) {
             // The class's own name, so that the component-aware store says what it is too.
             return self.attr("__class__").attr("__name__").cast<std::string>() + "(" +
                    py::repr(py::str(self.cast<const BinaryPreparedDataStoreBase&>().store_dir().string()))
                        .cast<std::string>() +
                    ")";
           })
      .def_property_readonly("matrix_dtype",
                             [](const BinaryPreparedDataStoreBase& self) { return dtype_dict(self.matrix_dtype()); })
      .def_property_readonly("store_dir", &BinaryPreparedDataStoreBase::store_dir)
      .def_property_readonly("metadata_path", &BinaryPreparedDataStoreBase::metadata_path)
      .def_property_readonly("manifest_path", &BinaryPreparedDataStoreBase::manifest_path)
      .def(
          "load_metadata",
          [](const BinaryPreparedDataStoreBase& self) {
            // Filled inside the release block and converted to a dict only after it, because
            // building Python objects needs the GIL.
            Value metadata;
            {
              py::gil_scoped_release release;
              metadata = self.load_metadata();
            }
            return to_python(metadata);
          },
          "load_metadata(self, /)\n--\n\nThe store's metadata as a dict; empty when the store has none yet.")
      .def("load", &load_store, "start_date"_a = py::none(), "end_date"_a = py::none(),
           "keys"_a = py::none(), "mmap"_a = true, "index"_a = "text", "columns"_a = py::none(),
           "load(self, /, start_date=None, end_date=None, keys=None, mmap=True, index='text', columns=None)\n--\n\n"
           "The stored payload as a dict of 'version', 'meta' and 'data' (DataFrames, and 'benchmark_dict' of "
           "Series), or None when the store is empty. Dates are inclusive bounds (a date text, an int YYYYMMDD, "
           "a datetime.date, a numpy.datetime64 or a pandas.Timestamp); `keys` the datasets to read. With mmap "
           "the frames view the mapped files and are read-only (DataFrame.copy() gives a writeable copy); "
           "without, they own their cells and are writeable. Nothing is checked against the manifest: "
           "verify() does that. index='datetime' labels the rows with a DatetimeIndex instead of the "
           "'YYYYMMDD' texts (ValueError for another value). `columns` lists the instruments to keep, in that "
           "order, by their column label or an id with an exchange suffix ('000001.XSHE' for '000001'), in frames "
           "that hold copies of those columns. KeyError, with the closest column, for an unknown one.")
      .def(
          "write",
          [](const BinaryPreparedDataStoreBase& self, py::handle payload) {
            // The Python payload is converted with the GIL held. Only the converted copy is passed
            // to the stoppable write, so the write never reads Python objects.
            backtest::Payload converted = payload_with_basis(payload);
            stoppable([&] { self.write(converted); });
          },
          "payload"_a,
          "write(self, /, payload)\n--\n\nWrites a payload dict as the store's whole content (with the update basis "
          "of a BuiltPayload). ValueError naming the dataset when a matrix's or series' dates are not strictly "
          "ascending; nothing is written then.")
      .def(
          "_write_matrix",
          [](const BinaryPreparedDataStoreBase& self, const std::filesystem::path& store_dir, const std::string& key,
             py::handle matrix, const std::string& dtype) {
            // The Python matrix is converted to a WideMatrix before the GIL is released; the write
            // below then works on that copy alone.
            backtest::WideMatrix cells = to_matrix(matrix, "matrix");
            Value entry;
            {
              py::gil_scoped_release release;
              // Returns the manifest entry for the written matrix, converted to Python once the
              // GIL is held again.
              entry = self._write_matrix(store_dir, key, cells, dtype);
            }
            return to_python(entry);
          },
          "store_dir"_a, "key"_a, "matrix"_a, "dtype"_a)
      .def(
          "_write_manifest",
          [](const BinaryPreparedDataStoreBase& self, const std::filesystem::path& store_dir, py::handle metadata) {
            // to_value reads the Python object and so must run before the release; the release
            // then lasts to the end of the lambda.
            Value plain = to_value(metadata);
            py::gil_scoped_release release;
            self._write_manifest(store_dir, plain);
          },
          "store_dir"_a, "metadata"_a)
      .def(
          "_write_metadata",
          [](const BinaryPreparedDataStoreBase& self, py::handle metadata) {
            // Same order as _write_manifest: convert under the GIL, then write without it.
            Value plain = to_value(metadata);
            py::gil_scoped_release release;
            self._write_metadata(plain);
          },
          "metadata"_a)
      .def("_remove_unnamed_files", &BinaryPreparedDataStoreBase::_remove_unnamed_files,
           py::call_guard<py::gil_scoped_release>())
      .def("verify", &BinaryPreparedDataStoreBase::verify, py::call_guard<py::gil_scoped_release>(),
           "verify(self, /)\n--\n\nChecks every file of the manifest; raises VelmoraError naming the first that differs.");
}

}  // namespace velmora::python
